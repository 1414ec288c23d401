// Parsing documents of many keys: one object of N keys against an array of N one-key objects
// (same bytes, no large object), and against the reader's sorted-map parse of the same object.
// Linear parsing shows as the same time per key at every N.
#include <benchmark/benchmark.h>

#include <string>

#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "must.hpp"

namespace {

std::string key(std::int64_t i) {
  return "\"key-" + std::to_string(i) + "\"";
}

std::string wide_object(std::int64_t keys) {
  std::string text = "{";
  for (std::int64_t i = 0; i < keys; ++i) {
    if (i) text += ',';
    text += key(i) + ":" + std::to_string(i);
  }
  return text + "}";
}

std::string array_of_small_objects(std::int64_t count) {
  std::string text = "[";
  for (std::int64_t i = 0; i < count; ++i) {
    if (i) text += ',';
    text += "{" + key(i) + ":" + std::to_string(i) + "}";
  }
  return text + "]";
}

void run(benchmark::State& state, const std::string& text) {
  for (auto _ : state) benchmark::DoNotOptimize(kovrix::bench::must(kovrix::parse_json(text)));
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void BM_ParseWideObject(benchmark::State& state) {
  run(state, wide_object(state.range(0)));
}

void BM_ParseArrayOfSmallObjects(benchmark::State& state) {
  run(state, array_of_small_objects(state.range(0)));
}

void BM_SortedMapParseWideObject(benchmark::State& state) {
  const std::string text = wide_object(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

constexpr std::int64_t kFewest = 1000;
constexpr std::int64_t kMost = 50000;

BENCHMARK(BM_ParseWideObject)
    ->RangeMultiplier(5)
    ->Range(kFewest, kMost)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseArrayOfSmallObjects)
    ->RangeMultiplier(5)
    ->Range(kFewest, kMost)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortedMapParseWideObject)
    ->RangeMultiplier(5)
    ->Range(kFewest, kMost)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
