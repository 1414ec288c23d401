// Verifying the largest bundle archive (its SHA-256 and its Ed25519 signature) against a plain
// SHA-256 and SHA-512 of the same bytes, in the same run. The goal: at most 1.2 times.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include "base/crypto.hpp"
#include "base/encoding.hpp"
#include "content/settings.hpp"
#include "content/signature.hpp"

namespace {

// Both benchmarks share one pseudo-random archive, signed with a key made for the run; it is built
// before the timed loops, so generating and signing are not measured. One loop hashes and
// verifies, the other puts a bare SHA-512, the hash inside Ed25519, in place of verification.
struct SignedArchive {
  std::string bytes;
  std::string public_key;
  std::string signature_file;

  SignedArchive() : bytes(kovrix::content::kLargestBundleArchive, '\0') {
    std::mt19937_64 random(20261214);
    // Stops before a partial word, so replace never lengthens the string: with 20 bytes, i takes 0
    // and 8, and the last 4 stay zero.
    for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
      const std::uint64_t word = random();
      bytes.replace(i, 8, reinterpret_cast<const char*>(&word), 8);
    }
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // Holds the 32-byte public key first, then the 64-byte signature, so the key must be encoded
    // before signing overwrites it.
    unsigned char raw[64];
    std::size_t size = 32;
    if (!key || EVP_PKEY_get_raw_public_key(key.get(), raw, &size) != 1) {
      throw std::runtime_error("key generation failed");
    }
    public_key = kovrix::base64_encode(std::string_view(reinterpret_cast<char*>(raw), size));
    size = 64;
    // No digest is named because Ed25519 does its own hashing; OpenSSL signs with it only in one
    // shot, over the whole message.
    if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), raw, &size, reinterpret_cast<const unsigned char*>(bytes.data()),
                       bytes.size()) != 1) {
      throw std::runtime_error("signing failed");
    }
    signature_file =
        kovrix::base64_encode(std::string_view(reinterpret_cast<char*>(raw), size)) + "\n";
  }
};

const SignedArchive& archive() {
  static const SignedArchive a;
  return a;
}

void BM_VerifyArchive(benchmark::State& state) {
  const auto& a = archive();
  for (auto _ : state) {
    benchmark::DoNotOptimize(kovrix::sha256_hex(a.bytes));
    if (!kovrix::content::verify_content_signature(a.public_key, a.bytes, a.signature_file)) {
      state.SkipWithError("signature did not verify");
      return;
    }
  }
  // Counts the archive once per iteration although its bytes are hashed twice; the baseline counts
  // alike, so the two rates compare directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * a.bytes.size()));
}

void BM_PlainSha256AndSha512(benchmark::State& state) {
  const auto& a = archive();
  for (auto _ : state) {
    benchmark::DoNotOptimize(kovrix::sha256_hex(a.bytes));
    benchmark::DoNotOptimize(kovrix::sha512(a.bytes));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * a.bytes.size()));
}

BENCHMARK(BM_VerifyArchive)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainSha256AndSha512)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
