/*
 * Exercises content::verify_content_signature, which takes a Base64 key, the raw message and the
 * text of a signature file. Published Ed25519 vectors are run against a table of expected
 * outcomes, hand-made key and signature texts must give exact error codes and messages, and
 * signatures made by a test key or by the openssl program must verify. The error code and message
 * are treated as part of the function's contract, including which fault is reported when there are
 * two.
 */
#include "content/signature.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "base/encoding.hpp"
#include "content/signing.hpp"
#include "support/paths.hpp"

namespace kovrix {
namespace {

using test::hex_decode;

// A file that cannot be opened makes the JSON parser throw, so missing vectors fail the test.
nlohmann::json load(const std::string& name) {
  std::ifstream in(test::data_dir() / name);
  return nlohmann::json::parse(in);
}

// The outcome under our rules, in the words of the expectations file.
std::string outcome(const std::string& key_hex, const std::string& message,
                    const std::string& sig_hex) {
  // The vector files give key and signature in hex while the function takes Base64, so both are
  // re-encoded. The message is passed as raw bytes; callers decode it first where their file holds
  // hex.
  const auto result = content::verify_content_signature(base64_encode(hex_decode(key_hex)), message,
                                                        base64_encode(hex_decode(sig_hex)));
  if (result) return "valid";
  // Only a bad key is told apart. Wrong format, wrong length and a failed verification all count
  // as invalid-sig.
  if (result.error().code == "invalid_content_public_key") return "invalid-key";
  return "invalid-sig";
}

TEST(Ed25519VectorsTest, EveryVectorHasTheExpectedOutcome) {
  const auto expected = load("ed25519_rules_expected.json");
  const auto& results = expected["results"];
  // Differences are collected and not reported at once, so one run shows every vector that
  // disagrees.
  std::map<std::string, std::string> mismatches;
  std::size_t checked = 0;

  const auto wycheproof = load("ed25519_test.json");
  const auto cctv = load("ed25519vectors.json");
  const auto rfc = load("rfc8032_ed25519_vectors.json");
  for (const auto& group : wycheproof["testGroups"]) {
    // In this file the key belongs to the group and is shared by all of its tests.
    const std::string key = group["publicKey"]["pk"];
    for (const auto& t : group["tests"]) {
      const std::string id = std::to_string(t["tcId"].get<int>());
      const auto got = outcome(key, hex_decode(t["msg"].get<std::string>()), t["sig"]);
      // The parsed table is const, and the const operator[] of nlohmann::json requires the key to
      // exist. A vector added to a file therefore needs its entry in the expectations file as
      // well.
      if (got != results["ed25519_test.json (tcId)"][id]) mismatches["wycheproof " + id] = got;
      ++checked;
    }
  }
  for (const auto& v : cctv) {
    const std::string id = std::to_string(v["number"].get<int>());
    // The messages of this file are used as they stand, with no hex decoding, unlike those of the
    // other three sources.
    const auto got = outcome(v["key"], v["msg"], v["sig"]);
    if (got != results["ed25519vectors.json (number)"][id]) mismatches["cctv " + id] = got;
    ++checked;
  }
  for (const auto& v : rfc["vectors"]) {
    const std::string name = v["name"];
    const auto got =
        outcome(v["publicKey"], hex_decode(v["message"].get<std::string>()), v["signature"]);
    if (got != results["rfc8032_ed25519_vectors.json (name)"][name]) mismatches[name] = got;
    ++checked;
  }
  for (const auto& v : expected["extra_vectors"]) {
    const auto got =
        outcome(v["publicKey"], hex_decode(v["message"].get<std::string>()), v["signature"]);
    // These vectors carry their expected outcome themselves, so the results table is not
    // consulted.
    if (got != v["expected"]) mismatches["extra " + v["name"].get<std::string>()] = got;
    ++checked;
  }

  // Guards against loops that silently visit fewer vectors; it must be changed whenever vectors
  // are added or removed.
  EXPECT_EQ(checked, 1078u);
  for (const auto& [id, got] : mismatches) ADD_FAILURE() << id << " gave " << got;
}

// RFC 8032 TEST 2: a one-byte message.
struct Rfc8032Test2 {
  std::string key =
      base64_encode(hex_decode("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c"));
  std::string message = hex_decode("72");
  std::string signature = hex_decode(
      "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
      "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");
  // Built from signature, so it must be declared after it. The 64 bytes become 88 characters: 86
  // that carry data and two of padding.
  std::string file = base64_encode(signature);
};

// Makes a second signature that satisfies the same curve equation, since S and S + L are equal
// modulo L. Only a check that S is below L can refuse it. R, the first 32 bytes, stays as it is.
std::string add_group_order_to_s(std::string signature) {
  // L = 2^252 + 27742317777372353535851937790883648493, little-endian.
  const std::string l =
      hex_decode("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    // Little-endian addition with carry. For the vector above, byte 0 is 0x08 + 0xed = 0xf5 with
    // no carry, and byte 1 is 0x5a + 0xd3 = 0x12d, which stores 0x2d and carries 1. The casts
    // matter because a signed char would turn 0xed into a negative number.
    const unsigned sum =
        static_cast<unsigned char>(signature[32 + i]) + static_cast<unsigned char>(l[i]) + carry;
    signature[32 + i] = static_cast<char>(sum & 0xFF);
    carry = sum >> 8;
  }
  // No carry is lost at the end: with S below L, both top bytes are at most 0x10.
  return signature;
}

// The messages show the order of the checks: UTF-8 first, then Base64 form, then length, and the
// signature itself last.
TEST(SignatureFileTest, FormsAndTheirOutcomes) {
  const Rfc8032Test2 v;
  struct Case {
    std::string name;
    std::string file;
    std::string code;  // empty: verifies
    std::string message;
  };
  const std::string none;
  // White space around the text is accepted, including U+3000, U+00A0 and U+2028, but none inside
  // it. In the pad bits case, the last data character carries only two bits of the 64th byte. That
  // byte is zero here, so A is the canonical character, and B would give the same 64 bytes in a
  // lenient decoder. Empty text is valid Base64 for zero bytes, hence the length error.
  const std::vector<Case> cases = {
      {"canonical", v.file, none, none},
      {"LF", v.file + "\n", none, none},
      {"CR LF", v.file + "\r\n", none, none},
      {"leading spaces", "   " + v.file, none, none},
      {"Unicode spaces", "\xE3\x80\x80\t" + v.file + "\xC2\xA0\xE2\x80\xA8", none, none},
      {"missing padding", v.file.substr(0, 86), "invalid_content_signature",
       "Подпись обновления имеет неверный формат."},
      {"space inside", v.file.substr(0, 40) + " " + v.file.substr(40), "invalid_content_signature",
       "Подпись обновления имеет неверный формат."},
      {"non-zero pad bits", v.file.substr(0, 85) + "B==", "invalid_content_signature",
       "Подпись обновления имеет неверный формат."},
      {"raw bytes (not UTF-8)", v.signature, "invalid_content_signature",
       "Подпись обновления не является UTF-8."},
      {"raw printable bytes", std::string(64, '!'), "invalid_content_signature",
       "Подпись обновления имеет неверный формат."},
      {"63 bytes", base64_encode(v.signature.substr(0, 63)), "invalid_content_signature",
       "Подпись обновления имеет неверную длину."},
      {"65 bytes", base64_encode(v.signature + "x"), "invalid_content_signature",
       "Подпись обновления имеет неверную длину."},
      {"empty", "", "invalid_content_signature", "Подпись обновления имеет неверную длину."},
      {"S + L", base64_encode(add_group_order_to_s(v.signature)), "content_signature_mismatch",
       "Подпись обновления плагина не прошла проверку. Обновление не применено."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = content::verify_content_signature(v.key, v.message, c.file);
    if (c.code.empty()) {
      // The streamed part is evaluated only when the expectation fails, so error() is not called
      // on a result that holds a value.
      EXPECT_TRUE(result.has_value()) << result.error().message;
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().code, c.code);
      EXPECT_EQ(result.error().message, c.message);
    }
  }
}

TEST(SignatureFileTest, KeyChecksComeInTheirOrder) {
  const Rfc8032Test2 v;
  // Read as little-endian this is p + 1 for p = 2^255 - 19, a coordinate outside the field's
  // range. It is 32 bytes long, so it passes the length check and is caught only by the later
  // point check.
  const std::string not_a_point =
      base64_encode(hex_decode("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"));
  struct Case {
    std::string name;
    std::string key;
    std::string file;
    std::string code;
    std::string message;
  };
  // The first three cases have two faults each, and the expected code shows which is found first.
  // The key's Base64 and length are checked before the signature file, but whether it is a usable
  // point only afterwards.
  const std::vector<Case> cases = {
      {"key not Base64", "not a key", "garbage", "invalid_content_public_key",
       "Public key обновлений плагина повреждён."},
      {"31-byte key, before the signature", base64_encode(std::string(31, '\x01')), "garbage",
       "invalid_content_public_key", "Public key обновлений плагина имеет неверную длину."},
      {"not a point, signature file checked first", not_a_point, "garbage",
       "invalid_content_signature", "Подпись обновления имеет неверный формат."},
      {"not a point, good signature file", not_a_point, v.file, "invalid_content_public_key",
       "Public key обновлений плагина некорректен."},
      {"key with white space", "\n  " + v.key + " \r\n", v.file, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = content::verify_content_signature(c.key, v.message, c.file);
    if (c.code.empty()) {
      EXPECT_TRUE(result.has_value());
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().code, c.code);
      EXPECT_EQ(result.error().message, c.message);
    }
  }
}

TEST(SignatureFileTest, CoversTheBytesNotTheJsonValue) {
  const test::TestSigningKey key;
  const std::string manifest = R"({"a": 1, "b": [true, "x"]})";
  const std::string file = key.signature_file(manifest);
  // The unchanged text must verify first, so that the failures below can only come from the
  // changed bytes.
  ASSERT_TRUE(content::verify_content_signature(key.public_key_base64(), manifest, file));

  // White space removed, members swapped, and a newline added: each text still parses to an equal
  // JSON value.
  for (const std::string& reserialized : std::vector<std::string>{
           R"({"a":1,"b":[true,"x"]})", R"({"b": [true, "x"], "a": 1})", manifest + "\n"}) {
    const auto result =
        content::verify_content_signature(key.public_key_base64(), reserialized, file);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, "content_signature_mismatch");
  }
}

#ifndef _WIN32  // the build machine's openssl program; wine can start it but not hear it end
TEST(SignatureFileTest, AcceptsSignaturesOfTheOpensslCommandLine) {
  const test::TempDir dir;
  const test::TestSigningKey key;
  const auto key_file = dir.path() / "key.pem";
  const auto message_file = dir.path() / "message.bin";
  const auto sig_file = dir.path() / "message.sig";
  test::write_text(key_file, key.private_key_pem());
  std::string message(100000, '\0');
  // Since 7 is odd, every run of 256 bytes takes each byte value once, zero bytes and line ends
  // included, so text handling anywhere on the way would show.
  for (std::size_t i = 0; i < message.size(); ++i) message[i] = static_cast<char>(i * 7 + 3);
  test::write_text(message_file, message);

  // With -rawin pkeyutl takes the input as the message itself and not as a digest, as Ed25519
  // needs.
  const auto run = test::run_process({"/usr/bin/openssl", "pkeyutl", "-sign", "-rawin", "-inkey",
                                      key_file.string(), "-in", message_file.string(), "-out",
                                      sig_file.string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // openssl writes the 64 raw bytes; a signature file is their Base64 with a line end.
  const std::string file = base64_encode(test::read_text(sig_file)) + "\n";

  EXPECT_TRUE(content::verify_content_signature(key.public_key_base64(), message, file));
  // One flipped bit in the middle of the message must be enough to refuse it.
  message[50000] ^= 1;
  EXPECT_FALSE(content::verify_content_signature(key.public_key_base64(), message, file));
}
#endif

}  // namespace
}  // namespace kovrix
