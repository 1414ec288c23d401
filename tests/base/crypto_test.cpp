/*
 * Checks the digest functions against fixed hex digests, and the UUID code against both its own
 * output and handwritten text. SHA-256 is tried in one call and through update() followed by
 * hex_digest(), while sha512() returns raw bytes that hex_lower() turns into comparable text.
 * Generated ids go straight into is_uuid_v4(), so generator and recogniser have to agree.
 */
#include <gtest/gtest.h>

#include <set>

#include "base/crypto.hpp"
#include "base/encoding.hpp"

namespace kovrix {
namespace {

TEST(Sha256Test, MatchesKnownDigestsWholeAndIncremental) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const std::string million(1000000, 'a');
  Sha256 incremental;
  // 1000000 is not a multiple of 16384: 61 full pieces cover 999424 bytes, and substr() cuts the
  // last piece to the remaining 576.
  for (std::size_t i = 0; i < million.size(); i += 16384) {
    incremental.update(std::string_view(million).substr(i, 16384));
  }
  EXPECT_EQ(incremental.hex_digest(),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha512Test, ReturnsTheRawDigest) {
  EXPECT_EQ(hex_lower(sha512("abc")),
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
            "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
}

TEST(UuidTest, FreshIdsAreVersion4AndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto id = new_uuid_v4();
    ASSERT_TRUE(id);
    EXPECT_TRUE(is_uuid_v4(*id)) << *id;
    seen.insert(*id);
  }
  EXPECT_EQ(seen.size(), 200u);
  auto bytes = random_bytes(32);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->size(), 32u);
}

TEST(UuidTest, RecognisesOnlyTheLowerCaseHyphenatedForm) {
  EXPECT_TRUE(is_uuid_v4("0f8fad5b-d9cb-469f-a165-70867728950e"));
  // The 4 that opens the third group is the version; the fourth group must open with 8, 9, a or b,
  // and this id has the last of those.
  EXPECT_TRUE(is_uuid_v4("00000000-0000-4000-b000-000000000000"));
  for (const char* text : {
           "0F8FAD5B-D9CB-469F-A165-70867728950E",   // upper case
           "0f8fad5b-d9cb-169f-a165-70867728950e",   // version 1
           "0f8fad5b-d9cb-469f-c165-70867728950e",   // wrong variant
           "0f8fad5bd9cb469fa16570867728950e",       // no hyphens
           "0f8fad5b-d9cb-469f-a165-70867728950",    // short
           "0f8fad5b-d9cb-469f-a165-70867728950e0",  // long
           "0f8fad5b-d9cb-469f-a165_70867728950e",   // wrong separator
           "{0f8fad5b-d9cb-469f-a165-70867728950}",  // braces
       }) {
    EXPECT_FALSE(is_uuid_v4(text)) << text;
  }
}

}  // namespace
}  // namespace kovrix
