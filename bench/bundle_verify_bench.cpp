// Proving a large bundle against reading and hashing the same files and nothing else. Both run
// on the same files in the same process, so the page cache favours neither. The goal: proving
// costs at most 1.2 times the plain read and hash.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

#include "base/crypto.hpp"
#include "bundle/bundle.hpp"
#include "bundle_builder.hpp"
#include "config.hpp"
#include "platform/files.hpp"

namespace {

namespace fs = std::filesystem;
using kovrix::tools::BundleBuilder;

constexpr int kSkills = 13;
constexpr int kResourcesPerSkill = 13;  // besides SKILL.md and agents/openai.yaml
constexpr int kClaudeFiles = 195;
constexpr std::size_t kTotalBytes = 24u << 20;

// 400 files in all: 390 snapshot files plus the ten fixed ones, about 24 MiB.
class SyntheticBundle {
 public:
  SyntheticBundle() {
    root_ = fs::temp_directory_path() / ("kovrix-bench-" + std::to_string(std::random_device()()));
    fs::create_directories(root_);
    try {
      fill();
    } catch (...) {
      std::error_code ignored;
      fs::remove_all(root_, ignored);
      throw;
    }
  }
  ~SyntheticBundle() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  const kovrix::tools::BundlePaths& paths() const { return paths_; }
  const std::vector<kovrix::bundle::BundleFile>& files() const { return files_; }

 private:
  void fill() {
    // The same content on every run.
    std::mt19937_64 random(20261214);

    BundleBuilder builder({"2.3.0",
                           {kovrix::config::kSkillsRepository, std::string(40, 'a')},
                           {kovrix::config::kSkillsRepository, std::string(40, 'b')}});
    builder.put(
        std::string(kovrix::bundle::kMarketplacePath),
        R"({"name":"kovrix","plugins":[{"source":{"source":"local","path":"./plugins/kovrix"}}]})");
    builder.put(std::string(kovrix::bundle::kPluginJsonPath),
                R"({"name":"kovrix","skills":"./skills/","mcpServers":"./.mcp.json"})");
    builder.put(std::string(kovrix::bundle::kMcpJsonPath),
                R"({"mcpServers":{"kovrix":{"type":"http","url":")" +
                    kovrix::bundle::mcp_endpoint_url() + R"("}}})");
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

    // Sizes spread from half to one and a half times the mean.
    const std::size_t mean = kTotalBytes / paths.size();
    std::uniform_int_distribution<std::size_t> size(mean / 2, mean + mean / 2);
    std::uniform_int_distribution<int> byte(0, 255);
    for (const auto& path : paths) {
      std::string bytes(size(random), '\0');
      for (auto& b : bytes) b = static_cast<char>(byte(random));
      builder.put(path, std::move(bytes));
    }
    auto written = builder.build().write(root_);
    if (!written) throw std::runtime_error(written.error().message);
    paths_ = *written;
    auto loaded = kovrix::bundle::load_verified_bundle(paths_.folder, paths_.manifest);
    if (!loaded) throw std::runtime_error(loaded.error().message);
    files_ = loaded->metadata.files;
  }

  fs::path root_;
  kovrix::tools::BundlePaths paths_;
  std::vector<kovrix::bundle::BundleFile> files_;
};

const SyntheticBundle& synthetic() {
  static const SyntheticBundle bundle;
  return bundle;
}

std::uint64_t total_bytes() {
  std::uint64_t total = 0;
  for (const auto& file : synthetic().files()) total += file.size;
  return total;
}

void BM_PlainReadAndSha256(benchmark::State& state) {
  const auto& bundle = synthetic();
  for (auto _ : state) {
    for (const auto& file : bundle.files()) {
      auto bytes = kovrix::platform::read_file(bundle.paths().folder / file.path);
      if (!bytes) state.SkipWithError("read failed");
      benchmark::DoNotOptimize(kovrix::sha256_hex(*bytes));
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total_bytes()));
  state.counters["files"] = static_cast<double>(bundle.files().size());
}

void BM_LoadVerifiedBundle(benchmark::State& state) {
  const auto& bundle = synthetic();
  for (auto _ : state) {
    auto verified =
        kovrix::bundle::load_verified_bundle(bundle.paths().folder, bundle.paths().manifest);
    if (!verified) state.SkipWithError(verified.error().message.c_str());
    benchmark::DoNotOptimize(verified);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total_bytes()));
  state.counters["files"] = static_cast<double>(bundle.files().size());
}

// Wall time is the measure. The CPU column is shown twice: for the whole process (all the work
// done) and for the calling thread alone (the part no second core can take over).
void configure(benchmark::internal::Benchmark* bench) {
  bench->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
}
BENCHMARK(BM_PlainReadAndSha256)->Apply(configure)->MeasureProcessCPUTime();
BENCHMARK(BM_LoadVerifiedBundle)->Apply(configure)->MeasureProcessCPUTime();
BENCHMARK(BM_PlainReadAndSha256)->Apply(configure);
BENCHMARK(BM_LoadVerifiedBundle)->Apply(configure);

}  // namespace

BENCHMARK_MAIN();
