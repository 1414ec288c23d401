/*
 * Checks minisign verification against files made by a signing tool, so that both sides are held
 * to the same format. Each test makes fresh keys, signs a message, damages one part of the
 * signature or key file and expects a refusal. Two codes separate the outcomes: a well-formed file
 * that does not match gives update_signature_mismatch, an unreadable one invalid_update_signature.
 * The helpers edit whole lines or decoded bytes, so each case changes one thing and leaves the
 * rest as the tool wrote it.
 */
#include "base/minisign.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "base/encoding.hpp"
#include "support/minisign_tool.hpp"

namespace kovrix {
namespace {

using test::MinisignTool;
using Form = MinisignTool::Form;

// Uses EXPECT because the fatal ASSERT macros return without a value and cannot stand in a
// function that returns a key.
MinisignPublicKey key_of(const MinisignTool& tool) {
  auto key = parse_minisign_public_key(tool.public_key_file());
  EXPECT_TRUE(key.has_value()) << key.error().message;
  return *key;
}

// A failed ASSERT leaves this helper, not the calling test, so later cases still run. The word
// "signature" is required in the message because refusals are sorted by their words.
void expect_refused(const Result<std::string>& outcome, std::string_view code) {
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().code, code);
  EXPECT_NE(outcome.error().message.find("signature"), std::string::npos)
      << outcome.error().message;
}

// Replaces the line with the given zero-based index. The new line comes without its newline, which
// is added here. The file must end in a newline, since each step continues one past the newline it
// found. An index past the last line returns the file unchanged.
std::string replace_line(const std::string& file, int index, const std::string& line) {
  std::string out;
  int i = 0;
  std::size_t start = 0;
  while (start < file.size()) {
    const std::size_t end = file.find('\n', start);
    out += (i++ == index ? line : file.substr(start, end - start)) + "\n";
    start = end + 1;
  }
  return out;
}

// 152 characters are 38 groups of four, so the encoded text is 112 to 114 bytes long.
TEST(MinisignTest, ToolKeyIsStoredAs152Base64Characters) {
  const MinisignTool tool;
  EXPECT_EQ(tool.public_key_base64().size(), 152u);
  const auto key = key_of(tool);
  EXPECT_EQ(key.key_id.size(), 8u);
  EXPECT_EQ(key.key.size(), 32u);
}

TEST(MinisignTest, BothFormsOfTheToolVerify) {
  const MinisignTool tool;
  const auto key = key_of(tool);
  // The explicit length carries the bytes after the NUL into the string; without it the message
  // would end at the newline.
  const std::string message = std::string("package bytes\n\x00\xff tail", 20);
  for (const Form form : {Form::prehashed, Form::legacy}) {
    const std::string signature = tool.sign_bytes(message, form);
    // "Ed" encodes as "RW", "ED" as "RU".
    EXPECT_EQ(signature.substr(signature.find('\n') + 1, 2), form == Form::legacy ? "RW" : "RU");
    // Success yields the text of the trusted comment, not just a yes.
    EXPECT_EQ(verify_minisign(key, signature, message), "test release");
    // Files written on another system keep verifying.
    const std::string crlf = std::regex_replace(signature, std::regex("\n"), "\r\n");
    EXPECT_EQ(verify_minisign(key, crlf, message), "test release");
  }
}

TEST(MinisignTest, RefusesAlteredMessagesCommentsAndOtherKeys) {
  const MinisignTool tool;
  const MinisignTool other;
  const auto key = key_of(tool);
  const std::string message = "the real package";
  for (const Form form : {Form::prehashed, Form::legacy}) {
    SCOPED_TRACE(form == Form::legacy ? "legacy" : "prehashed");
    const std::string signature = tool.sign_bytes(message, form);
    // 'e' and 'E' differ in a single bit, so this is the smallest change a message can have.
    expect_refused(verify_minisign(key, signature, "the real packagE"),
                   "update_signature_mismatch");
    expect_refused(verify_minisign(key, signature, ""), "update_signature_mismatch");
    expect_refused(verify_minisign(key, other.sign_bytes(message, form), message),
                   "update_signature_mismatch");
    // The trusted comment is signed too: changing it breaks the second signature.
    expect_refused(
        verify_minisign(key, replace_line(signature, 2, "trusted comment: another release"),
                        message),
        "update_signature_mismatch");
  }
}

// Key ids are digits of the files, and a refusal is sorted by its words: they stay out of the
// text, in the details.
TEST(MinisignTest, AnotherKeysIdsGoToTheDetailsOnly) {
  const MinisignTool tool;
  const auto key = key_of(tool);
  const std::string message = "the real package";
  const std::string ours = tool.sign_bytes(message);
  const std::size_t start = ours.find('\n') + 1;
  // The second line decodes to two algorithm bytes, eight key id bytes and then the signature.
  std::string body = *base64_decode(ours.substr(start, ours.find('\n', start) - start));
  // Read little-endian: 0123456789ABCDEF, whose digits hold "404" nowhere, and 4040404040404040.
  for (const std::string& id :
       {std::string("\xEF\xCD\xAB\x89\x67\x45\x23\x01"), std::string(8, '\x40')}) {
    // Overwrites bytes 2 to 9, the key id. The signature bytes stay ours, so the id alone must
    // lead to the "another key" message.
    body.replace(2, 8, id);
    const auto refused = verify_minisign(key, replace_line(ours, 1, base64_encode(body)), message);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, "update_signature_mismatch");
    EXPECT_EQ(refused.error().message, "the update signature was made by another key");
    ASSERT_EQ(refused.error().details.size(), 2u);
    EXPECT_TRUE(refused.error().details[0] == "key id 0123456789ABCDEF" ||
                refused.error().details[0] == "key id 4040404040404040")
        << refused.error().details[0];
    // The tool names its key id at the end of the key file's comment, without leading zeros;
    // the details always carry all sixteen digits.
    const std::string comment = tool.public_key_file().substr(0, tool.public_key_file().find('\n'));
    // An id printed with 15 digits is padded with one zero below before it is compared.
    const std::string tool_id = comment.substr(comment.rfind(' ') + 1);
    ASSERT_LE(tool_id.size(), 16u);
    EXPECT_EQ(refused.error().details[1],
              "expected key id " + std::string(16 - tool_id.size(), '0') + tool_id);
  }
}

// With matching ids the comparison of key ids lets the file through, so the refusal has to come
// from checking the signature itself.
TEST(MinisignTest, ForeignSignatureUnderOurKeyIdIsRefused) {
  const MinisignTool tool;
  const MinisignTool other;
  const auto key = key_of(tool);
  const std::string message = "the real package";
  const std::string theirs = other.sign_bytes(message);
  const std::size_t start = theirs.find('\n') + 1;
  const std::size_t end = theirs.find('\n', start);
  std::string body = *base64_decode(theirs.substr(start, end - start));
  // The first two bytes stay as they were, so the file remains well formed and must be refused as
  // a mismatch, not as malformed.
  body.replace(2, 8, key.key_id);
  const std::string forged = replace_line(theirs, 1, base64_encode(body));
  expect_refused(verify_minisign(key, forged, message), "update_signature_mismatch");
}

TEST(MinisignTest, MalformedSignatureFilesAreRefused) {
  const MinisignTool tool;
  const auto key = key_of(tool);
  const std::string good = tool.sign_bytes("m");
  const std::size_t start = good.find('\n') + 1;
  const std::string body_line = good.substr(start, good.find('\n', start) - start);
  std::string unknown_algorithm = *base64_decode(body_line);
  unknown_algorithm.replace(0, 2, "Xd");
  // A good file has exactly four lines. The search for the cut starts at size - 2 to step over the
  // final newline, so it finds the end of line three. Dropping four characters of the body removes
  // one whole Base64 group: it still decodes, but is too short. "AAAA" is also valid Base64, yet
  // holds just three bytes.
  const std::string cases[] = {
      "",
      "not a signature",
      good.substr(0, good.rfind('\n', good.size() - 2) + 1),  // three lines
      good + "extra line\n",
      replace_line(good, 0, "comment: missing its prefix"),
      replace_line(good, 1, body_line.substr(0, body_line.size() - 4)),
      replace_line(good, 1, base64_encode(unknown_algorithm)),
      replace_line(good, 2, "untrusted comment: wrong prefix"),
      replace_line(good, 3, "AAAA"),
      replace_line(good, 3, "not base64 at all!"),
  };
  for (const auto& signature : cases) {
    SCOPED_TRACE(signature);
    expect_refused(verify_minisign(key, signature, "m"), "invalid_update_signature");
  }
}

#ifndef _WIN32
// Comments are read as the tool reads them; files it never writes decide between the two.
TEST(MinisignTest, CommentsReadAsTheToolReadsThem) {
  const MinisignTool tool;
  const auto key = key_of(tool);
  const std::string message = "the real package";
  const std::string signature = tool.sign_bytes(message);
  // With the 17 characters of "trusted comment: ", one more x gives the longest accepted line: 17
  // + 8173 = 8190 characters before the newline. In the CR LF case the CR takes the place of that
  // last x. The longest untrusted line is 19 + 1003 = 1022 characters.
  const std::string x8172(8172, 'x');
  // The line written to the file and the comment that gets signed are set apart, so that a case
  // can sign one possible reading of an ambiguous line. Where both readings are listed, the tool's
  // verdict shows which is right.
  const struct {
    const char* name;
    std::string untrusted_line;  // empty: the tool's own
    std::string trusted_line;
    std::string signed_comment;
  } cases[] = {
      {"plain", "", "trusted comment: abc\n", "abc"},
      {"CR CR LF, the CR signed", "", "trusted comment: abc\r\r\n", "abc\r"},
      {"CR CR LF", "", "trusted comment: abc\r\r\n", "abc"},
      {"a CR inside ends the text", "", "trusted comment: a\rb\n", "a"},
      {"a CR inside, all signed", "", "trusted comment: a\rb\n", "a\rb"},
      {"a NUL inside, all signed", "", std::string("trusted comment: a\0b\n", 21),
       std::string("a\0b", 3)},
      {"a NUL inside, the text before it signed", "", std::string("trusted comment: a\0b\n", 21),
       "a"},
      {"longest trusted comment", "", "trusted comment: " + x8172 + "x\n", x8172 + "x"},
      {"trusted comment a byte too long", "", "trusted comment: " + x8172 + "xx\n", x8172 + "xx"},
      {"longest trusted comment with CR LF", "", "trusted comment: " + x8172 + "\r\n", x8172},
      {"longest untrusted comment", "untrusted comment: " + std::string(1003, 'u'),
       "trusted comment: abc\n", "abc"},
      {"untrusted comment a byte too long", "untrusted comment: " + std::string(1004, 'u'),
       "trusted comment: abc\n", "abc"},
      {"a NUL in the untrusted comment", std::string("untrusted comment: a\0b", 23),
       "trusted comment: abc\n", "abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string base =
        c.untrusted_line.empty() ? signature : replace_line(signature, 0, c.untrusted_line);
    const std::string file = tool.with_trusted_comment(base, c.trusted_line, c.signed_comment);
    const auto ours = verify_minisign(key, file, message);
    const auto theirs = tool.tool_verifies(message, file);
    // No case states its expected outcome: the tool decides, and the parser must agree on
    // acceptance and, below, on the text.
    ASSERT_EQ(ours.has_value(), theirs.has_value())
        << (ours ? "we verify \"" + *ours + "\"" : "we refuse: " + ours.error().message);
    if (ours) {
      EXPECT_EQ(*ours, *theirs);
    }
  }
}
#endif

TEST(MinisignTest, MalformedPublicKeysAreRefused) {
  const MinisignTool tool;
  const std::string good = tool.public_key_file();
  // 56 characters decode to 42 bytes: two for the algorithm, eight for the key id and 32 for the
  // key.
  const std::string key_line = good.substr(good.find('\n') + 1, 56);
  std::string prehashed_key = *base64_decode(key_line);
  // "ED" is valid in a signature but not in a public key, which must start with "Ed" even when it
  // checks prehashed signatures.
  prehashed_key.replace(0, 2, "ED");
  const std::string cases[] = {
      "",
      key_line,
      "comment\n" + key_line + "\n",
      "untrusted comment: x\n" + key_line.substr(0, 52) + "\n",
      "untrusted comment: x\n" + base64_encode(prehashed_key) + "\n",
      good + "more\n",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    const auto key = parse_minisign_public_key(text);
    ASSERT_FALSE(key.has_value());
    EXPECT_EQ(key.error().code, "invalid_update_public_key");
    // Key errors must say "public key", as signature errors must say "signature".
    EXPECT_NE(key.error().message.find("public key"), std::string::npos);
  }
}

}  // namespace
}  // namespace kovrix
