// get_status on a Codex target that holds a large installed bundle, against reading and
// hashing the same bytes and nothing else: every bundle file and every target file once. The
// command proves the shipped bundle (reads and hashes it) and scans the target (hashes every
// installed file, walks the tree), so the plain read covers both. Both run in the same process
// on the same files, so the page cache favours neither. The goal: at most 1.2 times.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <vector>

#include "app/commands.hpp"
#include "app/context.hpp"
#include "base/crypto.hpp"
#include "install/prepare.hpp"
#include "install/operation.hpp"
#include "must.hpp"
#include "platform/files.hpp"
#include "support/paths.hpp"
#include "synthetic_bundle.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace kovrix;

using bench::must;

// The synthetic bundle as the shipped bundle of a resource folder, and a data folder whose
// marketplace has that bundle installed.
class InstalledMachine {
 public:
  InstalledMachine() {
    const stdfs::path base = temp_.path();
    must(bench::write_synthetic_bundle(base / "share"));
    env_.app_data_folder = [base] { return app::SystemResult<stdfs::path>(base / "data"); };
    env_.home_folder = [base] { return app::SystemResult<stdfs::path>(base / "home"); };
    env_.resource_folder = [base] { return app::SystemResult<stdfs::path>(base / "share"); };
    auto ctx = must(app::resolve_codex_context(env_));
    must(install::prepare_target(ctx, {}));
    for (const auto& file : ctx.bundle.metadata.files) {
      files_.push_back(ctx.bundle.folder / file.path);
      files_.push_back(ctx.target.root / file.path);
      bytes_ += 2 * file.size;
    }
  }

  const app::AppEnv& env() const { return env_; }
  // Every file the command reads: the bundle's and the installed copies.
  const std::vector<stdfs::path>& files() const { return files_; }
  std::uint64_t bytes() const { return bytes_; }

 private:
  test::TempDir temp_;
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
    auto status = app::get_status(m.env());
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
