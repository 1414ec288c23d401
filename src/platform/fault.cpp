#include "platform/fault.hpp"

#ifdef KOVRIX_TEST_HOOKS

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

namespace kovrix::platform::fault {
namespace {

std::uint64_t parse_count(const char* text) {
  if (text == nullptr) return 0;
  std::string_view s(text);
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  return ec == std::errc() && end == s.data() + s.size() ? n : 0;
}

struct Seam {
  std::atomic<std::uint64_t> count{0};
  std::atomic<std::uint64_t> exit_at{0};
  std::atomic<std::uint64_t> fail_at{0};
  std::atomic<std::uint64_t> hook_at{0};
  std::atomic<bool> skip_flushes{false};
  std::function<void(Step)> hook;
  std::string count_file;

  Seam() {
    exit_at = parse_count(std::getenv("KOVRIX_FAULT_EXIT_AT"));
    fail_at = parse_count(std::getenv("KOVRIX_FAULT_FAIL_AT"));
    if (const char* p = std::getenv("KOVRIX_FAULT_COUNT_FILE")) count_file = p;
  }

  // Runs at a normal exit; written with the C library, not through files.hpp, so that it is
  // not counted itself.
  ~Seam() {
    if (count_file.empty()) return;
    std::FILE* file = std::fopen(count_file.c_str(), "wb");
    if (file == nullptr) return;
    std::string text = std::to_string(count.load());
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
  }
};

Seam& seam() {
  static Seam instance;
  return instance;
}

// Reads the environment at start-up, so the count file is written even by a process that
// never mutates anything.
[[maybe_unused]] const bool kInitialised = (seam(), true);

}  // namespace

int before_mutation(Step step) {
  Seam& s = seam();
  std::uint64_t n = s.count.fetch_add(1) + 1;
  // Only the one call that counts to the armed number takes the hook.
  if (std::uint64_t armed = n; s.hook_at.compare_exchange_strong(armed, 0))
    std::exchange(s.hook, {})(step);
  if (n == s.exit_at.load()) std::_Exit(kExitCode);
  return n == s.fail_at.load() ? EIO : 0;
}

std::uint64_t mutation_count() {
  return seam().count.load();
}

void exit_at(std::uint64_t n) {
  Seam& s = seam();
  s.exit_at = n == 0 ? 0 : s.count.load() + n;
}

void fail_at(std::uint64_t n) {
  Seam& s = seam();
  s.fail_at = n == 0 ? 0 : s.count.load() + n;
}

void before_mutation_run(std::uint64_t n, std::function<void(Step)> hook) {
  Seam& s = seam();
  s.hook_at = 0;
  s.hook = std::move(hook);
  if (n != 0 && s.hook) s.hook_at = s.count.load() + n;
}

void skip_flushes(bool skip) {
  seam().skip_flushes = skip;
}

bool flushes_skipped() {
  return seam().skip_flushes.load();
}

}  // namespace kovrix::platform::fault

#endif
