// Parsing documents of many keys: one object of N keys against an array of N one-key objects
// (same bytes, no large object), and against the reader's sorted-map parse of the same object.
// Linear parsing shows as the same time per key at every N. Keys that all share one value of
// the standard library's string hash show whether a hostile document can make it quadratic.
#include <benchmark/benchmark.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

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

// The 64-bit string hash of libstdc++ mixes each 8-byte block b into its state h as
// h = (h ^ f(b)) * m with f(b) = g(b * m) * m and g(v) = v ^ (v >> 47). Flipping the top bit
// commutes with the multiplication, so two blocks whose f differ only in the top bit change
// the state by exactly that bit, and any even number of them cancels whatever the seed. Keys
// made of such blocks, with an even count of the second kind, all hash alike.
constexpr std::uint64_t kMul = (std::uint64_t{0xc6a4a793} << 32) + 0x5bd1e995;

std::uint64_t shift_mix(std::uint64_t v) {
  return v ^ (v >> 47);  // its own inverse
}

std::uint64_t inverse(std::uint64_t odd) {
  std::uint64_t x = odd;  // Newton's iteration doubles the correct low bits each step
  for (int i = 0; i < 6; ++i) x *= 2 - odd * x;
  return x;
}

std::uint64_t mix(std::uint64_t block) {
  return shift_mix(block * kMul) * kMul;
}

std::uint64_t unmix(std::uint64_t value) {
  const std::uint64_t inv = inverse(kMul);
  return shift_mix(value * inv) * inv;
}

// Twin blocks differ by a fixed amount (the flipped top bit, carried back through the
// inverse mixing), so printable text rarely has a printable twin; any ASCII byte is written,
// escaped where JSON needs it.
bool ascii(std::uint64_t block) {
  for (int i = 0; i < 8; ++i)
    if ((block >> (8 * i)) & 0x80) return false;
  return true;
}

std::string block_text(std::uint64_t block) {
  std::string text;
  for (int i = 0; i < 8; ++i) {
    const auto c = static_cast<char>(block >> (8 * i));  // little-endian, as the hash loads it
    if (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\') {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      text += escaped;
    } else {
      text += c;
    }
  }
  return text;
}

std::string colliding_object(std::int64_t keys) {
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  for (std::uint64_t n = 1;; ++n) {
    std::uint64_t z = n * 0x9e3779b97f4a7c15;  // splitmix64: spread-out candidates
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
    z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
    const std::uint64_t candidate = (z ^ (z >> 31)) & 0x7f7f7f7f7f7f7f7f;
    const std::uint64_t twin = unmix(mix(candidate) ^ (std::uint64_t{1} << 63));
    if (ascii(twin)) {
      a = candidate;
      b = twin;
      break;
    }
  }
  const int bits = std::bit_width(static_cast<std::uint64_t>(keys - 1));
  // Key i: block a or b by each bit of i, then one more that makes the count of b even.
  const auto blocks_of = [&](std::int64_t i) {
    std::vector<std::uint64_t> blocks;
    for (int bit = 0; bit < bits; ++bit) blocks.push_back((i >> bit) & 1 ? b : a);
    blocks.push_back(std::popcount(static_cast<std::uint64_t>(i)) % 2 ? b : a);
    return blocks;
  };
  const auto bytes_of = [&](std::int64_t i) {
    std::string bytes;
    for (auto block : blocks_of(i)) bytes.append(reinterpret_cast<const char*>(&block), 8);
    return bytes;
  };
  const std::hash<std::string> hash;
  if (hash(bytes_of(0)) != hash(bytes_of(keys - 1)) || hash(bytes_of(0)) != hash(bytes_of(3)))
    throw std::runtime_error("the keys do not collide in this library's string hash");
  std::string text = "{";
  for (std::int64_t i = 0; i < keys; ++i) {
    if (i) text += ',';
    text += '"';
    for (auto block : blocks_of(i)) text += block_text(block);
    text += "\":" + std::to_string(i);
  }
  return text + "}";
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

void BM_ParseCollidingKeys(benchmark::State& state) {
  run(state, colliding_object(state.range(0)));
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
// 2^13 to 2^17 keys: quadratic work shows as 16 times the time per key across the range.
BENCHMARK(BM_ParseCollidingKeys)
    ->RangeMultiplier(4)
    ->Range(8192, 131072)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
