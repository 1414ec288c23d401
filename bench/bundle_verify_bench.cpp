// Proving a large bundle against reading and hashing the same files and nothing else. Both run
// on the same files in the same process, so the page cache favours neither. The goal: proving
// costs at most 1.2 times the plain read and hash.
#include <benchmark/benchmark.h>

#include <vector>

#include "base/crypto.hpp"
#include "bundle/bundle.hpp"
#include "must.hpp"
#include "platform/files.hpp"
#include "support/paths.hpp"
#include "synthetic_bundle.hpp"

namespace {

using namespace kovrix;

class SyntheticBundle {
 public:
  SyntheticBundle() {
    paths_ = bench::must(bench::write_synthetic_bundle(temp_.path()));
    files_ =
        bench::must(bundle::load_verified_bundle(paths_.folder, paths_.manifest)).metadata.files;
  }

  const tools::BundlePaths& paths() const { return paths_; }
  const std::vector<bundle::BundleFile>& files() const { return files_; }

 private:
  test::TempDir temp_;
  tools::BundlePaths paths_;
  std::vector<bundle::BundleFile> files_;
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
  const auto& synthetic_bundle = synthetic();
  for (auto _ : state) {
    for (const auto& file : synthetic_bundle.files()) {
      auto bytes = platform::read_file(synthetic_bundle.paths().folder / file.path);
      if (!bytes) state.SkipWithError("read failed");
      benchmark::DoNotOptimize(sha256_hex(*bytes));
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total_bytes()));
  state.counters["files"] = static_cast<double>(synthetic_bundle.files().size());
}

void BM_LoadVerifiedBundle(benchmark::State& state) {
  const auto& synthetic_bundle = synthetic();
  for (auto _ : state) {
    auto verified = bundle::load_verified_bundle(synthetic_bundle.paths().folder,
                                                 synthetic_bundle.paths().manifest);
    if (!verified) state.SkipWithError(verified.error().message.c_str());
    benchmark::DoNotOptimize(verified);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total_bytes()));
  state.counters["files"] = static_cast<double>(synthetic_bundle.files().size());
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
