// get_status on a Codex target that holds a large installed bundle, against reading and
// hashing the same bytes and nothing else: every bundle file and every target file once. The
// command proves the shipped bundle (reads and hashes it) and scans the target (hashes every
// installed file, walks the tree), so the plain read covers both. Both run in the same process
// on the same files, so the page cache favours neither. The goal: at most 1.2 times.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

#include "app/commands.hpp"
#include "app/context.hpp"
#include "base/crypto.hpp"
#include "bundle/bundle.hpp"
#include "bundle_builder.hpp"
#include "config.hpp"
#include "install/prepare.hpp"
#include "install/recovery.hpp"
#include "platform/files.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace kovrix;

constexpr int kSkills = 13;
constexpr int kResourcesPerSkill = 13;  // besides SKILL.md and agents/openai.yaml
constexpr int kClaudeFiles = 195;
constexpr std::size_t kTotalBytes = 24u << 20;

template <class T>
T must(std::expected<T, InstallerError> value) {
  if (!value) throw std::runtime_error(value.error().code + ": " + value.error().message);
  return std::move(*value);
}

// 400 files of about 24 MiB as the shipped bundle of a resource folder, and a data folder
// whose marketplace has that bundle installed.
class InstalledMachine {
 public:
  InstalledMachine() {
    base_ = stdfs::temp_directory_path() /
            ("kovrix-status-bench-" + std::to_string(std::random_device()()));
    stdfs::create_directories(base_);
    try {
      fill();
    } catch (...) {
      std::error_code ignored;
      stdfs::remove_all(base_, ignored);
      throw;
    }
  }
  ~InstalledMachine() {
    std::error_code ignored;
    stdfs::remove_all(base_, ignored);
  }

  const app::AppEnv& env() const { return env_; }
  // Every file the command reads: the bundle's and the installed copies.
  const std::vector<stdfs::path>& files() const { return files_; }
  std::uint64_t bytes() const { return bytes_; }

 private:
  void fill() {
    std::mt19937_64 random(20261214);
    tools::BundleBuilder builder({"2.3.0",
                                  {config::kSkillsRepository, std::string(40, 'a')},
                                  {config::kSkillsRepository, std::string(40, 'b')}});
    builder.put(
        std::string(bundle::kMarketplacePath),
        R"({"name":"kovrix","plugins":[{"source":{"source":"local","path":"./plugins/kovrix"}}]})");
    builder.put(std::string(bundle::kPluginJsonPath),
                R"({"name":"kovrix","skills":"./skills/","mcpServers":"./.mcp.json"})");
    builder.put(std::string(bundle::kMcpJsonPath),
                R"({"mcpServers":{"kovrix":{"type":"http","url":")" + bundle::mcp_endpoint_url() +
                    R"("}}})");
    for (const char* asset : {"icon.svg", "logo.svg", "logo-dark.svg"})
      builder.put(std::string("plugins/kovrix/assets/") + asset, "<svg/>");
    std::vector<std::string> paths;
    for (int s = 0; s < kSkills; ++s) {
      const std::string skill = "plugins/kovrix/skills/skill-" + std::to_string(s) + "/";
      paths.push_back(skill + "SKILL.md");
      paths.push_back(skill + "agents/openai.yaml");
      for (int r = 0; r < kResourcesPerSkill; ++r)
        paths.push_back(skill + "references/doc-" + std::to_string(r) + ".md");
    }
    for (int c = 0; c < kClaudeFiles; ++c)
      paths.push_back("claude-project/docs/file-" + std::to_string(c) + ".md");
    const std::size_t mean = kTotalBytes / paths.size();
    std::uniform_int_distribution<std::size_t> size(mean / 2, mean + mean / 2);
    std::uniform_int_distribution<int> byte(0, 255);
    for (const auto& path : paths) {
      std::string bytes(size(random), '\0');
      for (auto& b : bytes) b = static_cast<char>(byte(random));
      builder.put(path, std::move(bytes));
    }
    must(builder.build().write(base_ / "share"));

    env_.app_data_folder = [this] { return app::SystemResult<stdfs::path>(base_ / "data"); };
    env_.home_folder = [this] { return app::SystemResult<stdfs::path>(base_ / "home"); };
    env_.resource_folder = [this] { return app::SystemResult<stdfs::path>(base_ / "share"); };
    auto ctx = must(app::resolve_codex_context(env_));
    must(install::prepare_target(ctx, {}));
    for (const auto& file : ctx.bundle.metadata.files) {
      files_.push_back(ctx.bundle.folder / file.path);
      files_.push_back(ctx.target.root / file.path);
      bytes_ += 2 * file.size;
    }
  }

  stdfs::path base_;
  app::AppEnv env_;
  std::vector<stdfs::path> files_;
  std::uint64_t bytes_ = 0;
};

const InstalledMachine& machine() {
  static const InstalledMachine installed;
  return installed;
}

void BM_PlainReadAndSha256(benchmark::State& state) {
  const auto& m = machine();
  for (auto _ : state) {
    for (const auto& file : m.files()) {
      auto bytes = platform::read_file(file);
      if (!bytes) state.SkipWithError("read failed");
      benchmark::DoNotOptimize(sha256_hex(*bytes));
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * m.bytes()));
}
BENCHMARK(BM_PlainReadAndSha256)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

void BM_GetStatus(benchmark::State& state) {
  const auto& m = machine();
  for (auto _ : state) {
    auto status = app::get_status(m.env(), {});
    if (!status) state.SkipWithError(status.error().message.c_str());
    if (status && (*status)["phase"] != "installed_bundle") state.SkipWithError("not installed");
    benchmark::DoNotOptimize(status);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * m.bytes()));
}
BENCHMARK(BM_GetStatus)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// The two halves of the command, to show where its time goes.
void BM_ResolveContext(benchmark::State& state) {
  const auto& m = machine();
  for (auto _ : state) benchmark::DoNotOptimize(must(app::resolve_codex_context(m.env())));
}
BENCHMARK(BM_ResolveContext)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

void BM_ReadStatusLocked(benchmark::State& state) {
  const auto ctx = must(app::resolve_codex_context(machine().env()));
  for (auto _ : state) benchmark::DoNotOptimize(must(install::read_status_locked(ctx)));
}
BENCHMARK(BM_ReadStatusLocked)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
