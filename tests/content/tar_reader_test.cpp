/*
 * Runs content::TarReader over archives assembled in memory, both plain and gzip-compressed.
 * listing() drives the reader as a caller would, next() for an entry and then read() for its data,
 * and turns the whole run into one line of text that the tests compare. Further tests call next()
 * and read() directly to fix what happens when data stops short or the buffer is larger than the
 * entry. The last ones cover gzip streams of several members and the checks made after the
 * archive's own end.
 */
#include "content/tar_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "content/raw_tar.hpp"

namespace kovrix {
namespace {

using test::gzip;
using test::pax_record;
using test::raw_tar;
using test::RawRecord;

// A zero byte is a valid type flag; it is spelled out so that the listing stays readable.
std::string shown_type(char type) {
  return type == '\0' ? "NUL" : std::string(1, type);
}

// Every entry as "<type> <path> [<data>]", its data read whole, then "end" or the error.
std::string listing(content::TarReader reader) {
  std::string out;
  for (;;) {
    // There are three outcomes: an error, an empty optional at the end of the archive, or an
    // entry. What was listed before an error is kept, so the tests also see how far the reader
    // came.
    auto next = reader.next();
    if (!next) return out + "error: " + next.error();
    if (!*next) return out + "end";
    const content::TarEntryHeader& e = **next;
    std::string data(e.size, '\0');
    auto got = reader.read(data);
    if (!got) return out + "read error: " + got.error();
    // A short read leaves only the bytes that arrived, so missing data shows as a shorter text and
    // not as zero bytes.
    data.resize(*got);
    out += shown_type(e.type) + " " + e.path + (e.pax_sparse ? " sparse" : "") + " [" + data + "] ";
  }
}

// Type flags are reported as they stand, with no mapping to files or folders. Long names and pax
// headers are consumed and applied to the entry after them, where a pax value wins over a GNU long
// name, and that over the header field.
TEST(TarReaderTest, ReportsEveryRecordButItsExtensionsRaw) {
  const std::string pax_sparse = pax_record("GNU.sparse.major", "1");
  struct Case {
    const char* name;
    // The values of a record are, in order, name, type flag, data, magic, size field, prefix and a
    // flag that spoils the checksum. An empty size field leaves the size to the helper, so a given
    // one can contradict the data.
    std::vector<RawRecord> records;
    // Must be built with an explicit length where a path holds a zero byte, as a plain literal
    // would end there.
    std::string expected;
  };
  // A pax record starts with its own length in bytes: "13 comment=x" and its newline make 13,
  // while "99 path=a" and its newline make only 10 and are refused. In the base-256 case the
  // leading 0x80 marks a binary number, here 1. The huge long name declares octal 10000000, which
  // is 2097152 bytes, with no data behind it, so the declared size alone must stop the reader.
  const std::vector<Case> cases = {
      {"file and folder", {{"a", '0', "xy"}, {"d/", '5'}}, "0 a [xy] 5 d/ [] end"},
      {"GNU header", {{"a", '0', "x", test::kGnuMagic}}, "0 a [x] end"},
      {"header without magic", {{"a", '\0', "x", std::string(8, '\0')}}, "NUL a [x] end"},
      {"POSIX prefix", {{"b", '0', "x", test::kPosixMagic, "", "p/q"}}, "0 p/q/b [x] end"},
      {"GNU keeps no prefix", {{"b", '0', "x", test::kGnuMagic, "", "p/q"}}, "0 b [x] end"},
      {"GNU long name",
       {{"././@LongLink", 'L', std::string("long/name\0", 10)}, {"short", '0', "x"}},
       "0 long/name [x] end"},
      {"long link is consumed", {{"././@LongLink", 'K', "target"}, {"l", '2'}}, "2 l [] end"},
      {"pax path and size win",
       {{"x", 'L', "from-gnu"},
        {"pax", 'x',
         pax_record("path", "from-pax") + pax_record("size", "3") + pax_record("mtime", "1.5")},
        {"from-header", '0', "abc", test::kPosixMagic, "00000000001"}},
       "0 from-pax [abc] end"},
      {"empty pax value of another key is ignored",
       {{"pax", 'x', pax_record("mtime", "")}, {"h", '0', "x"}},
       "0 h [x] end"},
      {"pax path keeps a NUL",
       {{"pax", 'x', pax_record("path", std::string("a\0b", 3))}, {"h", '0'}},
       std::string("0 a\0b [] end", 12)},
      {"pax sparse", {{"pax", 'x', pax_sparse}, {"s", '0', "x"}}, "0 s sparse [x] end"},
      {"a name ending in / stays a file", {{"f/", '0'}}, "0 f/ [] end"},
      {"type flags raw",
       {{"c", '7'},
        {"g", 'g', "13 comment=x\n"},
        {"z", 'Z'},
        {"v", 'V'},
        {"dd", 'D', "Ysub\0"},
        {"sx", 'X', "junk"},
        {"acl", 'A', "junk"},
        {"sp", 'S'},
        {"m", 'M'},
        {"n", 'N'}},
       "7 c [] g g [13 comment=x\n] Z z [] V v [] D dd [Ysub] X sx [junk] A acl [junk] S sp [] "
       "M m [] N n [] end"},
      {"base-256 size",
       {{"a", '0', "x", test::kGnuMagic, std::string("\x80\0\0\0\0\0\0\0\0\0\0\x01", 12)}},
       "0 a [x] end"},
      {"end of stream at a record boundary", {{"a", '0', "x"}}, "0 a [x] end"},
      {"checksum mismatch",
       {{"a", '0', "x", test::kPosixMagic, "", "", true}},
       "error: tar header checksum mismatch"},
      {"size not octal",
       {{"a", '0', "x", test::kPosixMagic, "0000000001x"}},
       "error: damaged numeric field in a tar header"},
      {"negative base-256 size",
       {{"a", '0', "x", test::kGnuMagic, std::string(12, '\xff')}},
       "error: damaged numeric field in a tar header"},
      {"unknown magic",
       {{"a", '0', "x",
         std::string("ustar\0"
                     "01",
                     8)}},
       "error: not a tar header"},
      {"folder with data", {{"d/", '5', "x"}}, "error: folder entry declares data"},
      {"long name without an entry",
       {{"x", 'L', "a"}},
       "error: archive ends after an extension record"},
      {"two long names",
       {{"x", 'L', "a"}, {"x", 'L', "b"}, {"f", '0'}},
       "error: extension record repeated before one entry"},
      {"huge long name",
       {{"x", 'L', "", test::kPosixMagic, "00010000000"}},
       "error: extension record too large"},
      {"pax length too long",
       {{"pax", 'x', "99 path=a\n"}},
       "error: malformed pax extended header"},
      {"pax without =", {{"pax", 'x', "7 path\n"}}, "error: malformed pax extended header"},
      {"pax without newline", {{"pax", 'x', "9 path=ab"}}, "error: malformed pax extended header"},
      {"pax size not decimal",
       {{"pax", 'x', pax_record("size", "1e3")}},
       "error: malformed pax extended header"},
      // An empty value deletes the header's field too: readers then differ on the name or size.
      {"pax empty path",
       {{"pax", 'x', pax_record("path", "p") + pax_record("path", "")}, {"h", '0', "x"}},
       "error: pax extended header deletes the entry's path"},
      {"pax empty size",
       {{"pax", 'x', pax_record("size", "")}, {"h", '0', "x"}},
       "error: pax extended header deletes the entry's size"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only this case leaves out the closing zero blocks, so its name here and in the table must
    // stay the same. The string_view makes this a comparison of text and not of pointers.
    const bool terminated = std::string_view(c.name) != "end of stream at a record boundary";
    EXPECT_EQ(listing(content::TarReader::plain(raw_tar(c.records, terminated))), c.expected);
    // Compression must change neither the entries nor the error texts.
    EXPECT_EQ(listing(content::TarReader::gzip(gzip(raw_tar(c.records, terminated)))), c.expected);
  }
}

TEST(TarReaderTest, EndsAtTheFirstZeroBlockAndCatchesTruncation) {
  const std::string one = test::raw_record({"a", '0', "hello"});
  // One zero block is enough to end the archive; the record after it is not listed.
  EXPECT_EQ(
      listing(content::TarReader::plain(one + std::string(512, '\0') + test::raw_record({"b"}))),
      "0 a [hello] end");
  // A header takes 512 bytes, so 300 bytes end inside it.
  EXPECT_EQ(listing(content::TarReader::plain(one.substr(0, 300))),
            "error: archive ends inside a tar header");

  // The data stops short: read stores what there is, and the next header is not looked for.
  const std::string cut = one.substr(0, 512 + 3);
  auto reader = content::TarReader::plain(cut);
  auto entry = reader.next();
  ASSERT_TRUE(entry && *entry);
  std::string data(10, '\0');
  // read() itself reports no error for missing data, only the smaller count. The error comes from
  // next().
  EXPECT_EQ(reader.read(data), 3u);
  EXPECT_EQ(data.substr(0, 3), "hel");
  EXPECT_EQ(reader.next(), std::unexpected(std::string("archive ends inside a record's data")));
  // Asked twice because the error has to last: a further call must not go on as if the archive had
  // ended.
  EXPECT_EQ(reader.next(), std::unexpected(std::string("archive ends inside a record's data")));

  // Nor does it read past the declared size.
  const std::string two = raw_tar({{"a", '0', "abc"}, {"b", '0', "def"}});
  reader = content::TarReader::plain(two);
  ASSERT_TRUE(reader.next());
  // The buffer holds 10 bytes but the entry declares 3, so the header of the next record must not
  // leak into the data. The second read finds nothing left and gives 0.
  EXPECT_EQ(reader.read(data), 3u);
  EXPECT_EQ(reader.read(data), 0u);
  auto second = reader.next();
  ASSERT_TRUE(second && *second);
  // After the data was read in full, next() still has to skip the padding up to the next 512-byte
  // block to find this entry.
  EXPECT_EQ((*second)->path, "b");
}

TEST(TarReaderTest, ReadsGzipMembersInTurnAndRefusesWhatIsNotGzip) {
  const std::string tar = raw_tar({{"a", '0', "first"}, {"b", '0', "second"}});
  // The cut at 700 falls into the zero padding after the first entry's data, which ends at 512 + 5
  // = 517. The reader must join the two members in the middle of a block.
  const std::string split = gzip(tar.substr(0, 700)) + gzip(tar.substr(700));
  EXPECT_EQ(listing(content::TarReader::gzip(split)), "0 a [first] 0 b [second] end");

  const std::string whole = gzip(tar);
  std::string corrupt = whole;
  // A plain gzip header is 10 bytes long, so these two bytes belong to the compressed data.
  corrupt[12] = static_cast<char>(corrupt[12] ^ 0xff);
  corrupt[13] = static_cast<char>(corrupt[13] ^ 0xff);
  // In the last case the first entry is complete within the first member, so it is listed. The
  // reader needs more bytes only to get past the padding, and meets the junk there.
  const struct {
    const char* name;
    std::string bytes;
    std::string expected;
  } cases[] = {
      {"plain tar", tar, "error: not gzip-compressed"},
      {"empty", "", "error: not gzip-compressed"},
      {"cut short", whole.substr(0, whole.size() / 2), "error: truncated gzip input"},
      {"garbage after a member that is needed", gzip(tar.substr(0, 700)) + "junk",
       "0 a [first] error: damaged data after a gzip member"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(listing(content::TarReader::gzip(c.bytes)), c.expected);
  }
  // Only the prefix is compared, because the wording depends on where decompression notices the
  // damage.
  EXPECT_TRUE(listing(content::TarReader::gzip(corrupt)).starts_with("error: "))
      << listing(content::TarReader::gzip(corrupt));
}

// The archive's end comes before the gzip trailer; the trailer is still checked.
TEST(TarReaderTest, ChecksTheGzipTrailerAfterTheArchiveEnds) {
  const std::string tar = raw_tar({{"a", '0', "first"}});
  const std::string whole = gzip(tar);
  // Counts from the end, starting at 1. The gzip trailer is 8 bytes, CRC-32 and then length, each
  // little-endian, so 8 hits the first byte of the CRC and 1 the last byte of the length.
  const auto flipped = [&](std::size_t from_end) {
    std::string bytes = whole;
    bytes[bytes.size() - from_end] = static_cast<char>(bytes[bytes.size() - from_end] ^ 0x01);
    return bytes;
  };
  // 10240 bytes are 20 blocks, the record size to which tar programs commonly pad their output.
  const std::string padded = gzip(tar + std::string(10240, '\0'));
  // Cutting 4 bytes removes exactly the length field. A second member is checked too, even though
  // the archive ended in the first. Zero bytes after the last member pass as padding, while other
  // bytes do not. The last case adds 10485761 zero bytes, one more than 10 MiB, to show that the
  // reader stops and does not decompress without limit.
  const struct {
    const char* name;
    std::string bytes;
    std::string expected;
  } cases[] = {
      {"intact", whole, "0 a [first] end"},
      {"record padding after the end", padded, "0 a [first] end"},
      {"CRC-32 changed", flipped(8), "0 a [first] error: incorrect data check"},
      {"length changed", flipped(1), "0 a [first] error: incorrect length check"},
      {"trailer cut off", whole.substr(0, whole.size() - 4),
       "0 a [first] error: truncated gzip input"},
      {"second member damaged", whole + flipped(8), "0 a [first] error: incorrect data check"},
      {"zero bytes padding the last member", whole + std::string(7000, '\0'), "0 a [first] end"},
      {"junk after the last member", whole + "junk",
       "0 a [first] error: damaged data after a gzip member"},
      {"too much after the end", gzip(tar + std::string((10 << 20) + 1, '\0')),
       "0 a [first] error: too much data after the archive's end"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The entry stands before the error because its data is handed out first; the trailer is
    // checked by the next() call that would otherwise report the end. A caller must therefore go
    // on until next() reports the end before it relies on the data.
    EXPECT_EQ(listing(content::TarReader::gzip(c.bytes)), c.expected);
  }
}

}  // namespace
}  // namespace kovrix
