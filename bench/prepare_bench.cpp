// A fresh prepare of a large bundle against writing the same files with the same durability
// and nothing else: each file created new, written, flushed with its folder, then renamed into
// place with both folders flushed. Both run on the same files in the same process. The scan
// of an installed target is measured on its own, since prepare hashes every file in it.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

#include "base/crypto.hpp"
#include "config.hpp"
#include "install/operation_context.hpp"
#include "install/prepare.hpp"
#include "install/operation.hpp"
#include "must.hpp"
#include "platform/files.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace kovrix;

constexpr int kSkills = 13;
constexpr int kFilesPerSkill = 15;
constexpr int kClaudeFiles = 195;
constexpr int kFixedFiles = 10;
constexpr std::size_t kTotalBytes = 24u << 20;

using bench::must;

// 400 files of about 24 MiB in all, laid out as a bundle folder with its metadata.
class SyntheticBundle {
 public:
  SyntheticBundle() {
    std::mt19937_64 random(20261214);
    base_ = stdfs::temp_directory_path() / ("kovrix-prepare-bench-" + std::to_string(random()));
    std::vector<std::string> paths = {".agents/plugins/marketplace.json",
                                      "plugins/kovrix/.codex-plugin/plugin.json",
                                      "plugins/kovrix/.mcp.json",
                                      "plugins/kovrix/assets/icon.svg",
                                      "plugins/kovrix/assets/logo-dark.svg",
                                      "plugins/kovrix/assets/logo.svg",
                                      "plugins/kovrix/skills-source.lock.json",
                                      "plugins/kovrix/skills/.kovrix-generated-skills.json",
                                      "claude-project-source.lock.json",
                                      "claude-project/.kovrix-claude-project.json"};
    for (int s = 0; s < kSkills; ++s) {
      const std::string skill = "plugins/kovrix/skills/skill-" + std::to_string(s) + "/";
      paths.push_back(skill + "SKILL.md");
      for (int r = 1; r < kFilesPerSkill; ++r)
        paths.push_back(skill + "references/doc-" + std::to_string(r) + ".md");
    }
    for (int c = 0; c < kClaudeFiles; ++c)
      paths.push_back("claude-project/docs/file-" + std::to_string(c) + ".md");
    std::ranges::sort(paths);
    if (paths.size() != kSkills * kFilesPerSkill + kClaudeFiles + kFixedFiles)
      throw std::logic_error("file count");

    // Sizes spread from half to one and a half times the mean.
    const std::size_t mean = kTotalBytes / paths.size();
    std::uniform_int_distribution<std::size_t> size(mean / 2, mean + mean / 2);
    std::uniform_int_distribution<int> letter('a', 'z');
    auto& metadata = bundle_.metadata;
    bundle_.folder = base_ / "plugin-bundle";
    metadata.plugin_version = "2.3.0";
    metadata.source.repository = config::kSkillsRepository;
    metadata.source.commit = std::string(40, 'a');
    metadata.plugin_bundle_sha256 = std::string(64, 'b');
    for (const auto& path : paths) {
      std::string content(size(random), 'x');
      for (char& c : content) c = static_cast<char>(letter(random));
      const auto file = bundle_.folder / path;
      stdfs::create_directories(file.parent_path());
      if (!platform::create_new_file(file, content)) throw std::runtime_error("write");
      metadata.files.push_back({path, content.size(), sha256_hex(content)});
      bytes_ += content.size();
    }
  }
  ~SyntheticBundle() { stdfs::remove_all(base_); }

  const bundle::VerifiedBundle& bundle() const { return bundle_; }
  stdfs::path fresh_folder(const char* name) {
    auto folder = base_ / (name + std::to_string(++runs_));
    stdfs::remove_all(folder);
    return folder;
  }
  std::size_t bytes() const { return bytes_; }

 private:
  stdfs::path base_;
  bundle::VerifiedBundle bundle_;
  std::size_t bytes_ = 0;
  int runs_ = 0;
};

SyntheticBundle& synthetic() {
  static SyntheticBundle bundle;
  return bundle;
}

install::OperationContext context_at(const stdfs::path& root) {
  return {install::codex_target(root), synthetic().bundle(), config::kVersion};
}

void BM_FreshPrepare(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const auto app_data = synthetic().fresh_folder("prepare-");
    auto ctx = context_at(app_data);
    state.ResumeTiming();
    auto outcome = must(install::prepare_target(ctx, {}));
    benchmark::DoNotOptimize(outcome);
    state.PauseTiming();
    stdfs::remove_all(app_data);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * synthetic().bytes()));
}

// Read each bundle file, create it new under a temporary name, write and flush it with its
// folder, rename it into place and flush both folders.
void BM_DurableCopy(benchmark::State& state) {
  const auto& bundle = synthetic().bundle();
  for (auto _ : state) {
    state.PauseTiming();
    const auto root = synthetic().fresh_folder("copy-");
    state.ResumeTiming();
    for (const auto& file : bundle.metadata.files) {
      const auto target = root / file.path;
      const auto temporary = root / (file.path + ".new");
      if (!platform::create_directories(target.parent_path())) throw std::runtime_error("mkdir");
      auto bytes = platform::read_file(bundle.folder / file.path);
      if (!bytes || !platform::create_new_file(temporary, *bytes) ||
          !platform::rename_entry(temporary, target))
        throw std::runtime_error("copy");
    }
    state.PauseTiming();
    stdfs::remove_all(root);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * synthetic().bytes()));
}

// The locked status read of the prepared target: lock, recovery, and hashing every file.
void BM_StatusOfPreparedTarget(benchmark::State& state) {
  const auto app_data = synthetic().fresh_folder("status-");
  auto ctx = context_at(app_data);
  must(install::prepare_target(ctx, {}));
  for (auto _ : state) benchmark::DoNotOptimize(must(install::read_status_locked(ctx)));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * synthetic().bytes()));
  stdfs::remove_all(app_data);
}

BENCHMARK(BM_FreshPrepare)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_DurableCopy)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_StatusOfPreparedTarget)->Unit(benchmark::kMillisecond)->MinTime(1);

}  // namespace

BENCHMARK_MAIN();
