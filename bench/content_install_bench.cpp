// Installing a 30 MiB content release over loopback, as the window's background task does it:
// fetch and verify the signed manifest, download the archive, check its length, digest and
// signature, unpack it into the cache, verify the unpacked bundle and make it active. Against
// curl + sha256sum + tar xzf of the same archive from the same server, in the same run; the
// goal is at most 2 times. Every iteration starts from an empty application folder.
//
// The server is nginx on the loopback endpoint (the port is fixed: no endpoint test may run at
// the same time). bench/content_install.sh times the whole command line instead, with process
// start and the preparation of the Codex target.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <random>
#include <string>

#include "content/archive.hpp"
#include "content/feed.hpp"
#include "content/settings.hpp"
#include "must.hpp"
#include "support/content_endpoint.hpp"
#include "support/paths.hpp"

namespace {

using namespace kovrix;

// The sample plugin at 2.4.0 with eight incompressible files of 3.75 MiB: a 30 MiB archive,
// within the limits of 4 MiB a file, 512 entries and 32 MiB an archive.
class PublishedFeed {
 public:
  PublishedFeed() {
    std::mt19937_64 random(20261214);
    std::map<std::string, std::string> blobs;
    for (int i = 1; i <= 8; ++i) {
      std::string bytes(3840 * 1024, '\0');
      for (char& c : bytes) c = static_cast<char>(random());
      blobs["plugins/kovrix/skills/kovrix-knowledge/assets/blob-" + std::to_string(i) + ".bin"] =
          std::move(bytes);
    }
    release_ = endpoint_.publish(endpoint_.make_bundle("2.4.0", blobs));
    endpoint_.start();
  }

  std::string archive_url() const { return test::ContentEndpoint::origin() + release_.archive_uri; }
  std::uint64_t archive_size() const { return release_.size; }

 private:
  test::ContentEndpoint endpoint_;
  test::PublishedRelease release_;
};

const PublishedFeed& feed() {
  static const PublishedFeed published;
  return published;
}

void BM_InstallRelease(benchmark::State& state) {
  const PublishedFeed& published = feed();
  for (auto _ : state) {
    state.PauseTiming();
    auto app_data = std::make_unique<test::TempDir>();
    state.ResumeTiming();
    const auto settings = bench::must(content::build_content_settings(app_data->path()));
    const auto verified = bench::must(content::fetch_release(settings));
    auto installed = bench::must(content::download_release_into_cache(settings, verified));
    benchmark::DoNotOptimize(installed);
    state.PauseTiming();
    app_data.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * published.archive_size()));
}

void BM_CurlSha256sumTar(benchmark::State& state) {
  const PublishedFeed& published = feed();
  const std::string ca = (test::endpoint_dir() / "keys" / "ca.pem").string();
  for (auto _ : state) {
    state.PauseTiming();
    auto work = std::make_unique<test::TempDir>();
    const std::string archive = (work->path() / "a.tar.gz").string();
    std::filesystem::create_directory(work->path() / "x");
    state.ResumeTiming();
    for (const auto& argv : {
             std::vector<std::string>{"/usr/bin/curl", "-sSf", "--cacert", ca, "-o", archive,
                                      published.archive_url()},
             std::vector<std::string>{"/usr/bin/sha256sum", archive},
             std::vector<std::string>{"/usr/bin/tar", "xzf", archive, "-C",
                                      (work->path() / "x").string()},
         }) {
      if (test::run_process(argv).exit_code != 0)
        state.SkipWithError((argv[0] + " failed").c_str());
    }
    state.PauseTiming();
    work.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * published.archive_size()));
}

// Run with --benchmark_repetitions=N --benchmark_enable_random_interleaving=true: repetitions
// of the two then alternate, so a change of load on the machine falls on both.
void configure(benchmark::internal::Benchmark* bench) {
  bench->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
}
BENCHMARK(BM_InstallRelease)->Apply(configure);
BENCHMARK(BM_CurlSha256sumTar)->Apply(configure);

}  // namespace

BENCHMARK_MAIN();
