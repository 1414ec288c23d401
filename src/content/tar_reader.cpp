#include "content/tar_reader.hpp"

#define ZLIB_CONST
#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

namespace kovrix::content {
namespace {

constexpr std::size_t kBlock = 512;
// GNU long names and pax records are names and a few attributes; anything larger is hostile.
constexpr std::uint64_t kMaxExtension = 1 << 20;
// Bytes a gzip stream may still hold after the archive's end: tar writers pad to their record
// size (10 KiB by default); this is generous for any blocking factor in use.
constexpr std::uint64_t kMaxAfterEnd = 10 << 20;

constexpr std::string_view kTruncatedHeader = "archive ends inside a tar header";
constexpr std::string_view kTruncatedData = "archive ends inside a record's data";

using Block = std::array<char, kBlock>;

unsigned char byte(char c) {
  return static_cast<unsigned char>(c);
}

// The view points into `b`, so anything that must outlive the block has to be copied, as
// parse_header does with the name.
std::string_view field(const Block& b, std::size_t offset, std::size_t length) {
  return {b.data() + offset, length};
}

// A text field: its bytes up to the first NUL.
std::string_view text_field(const Block& b, std::size_t offset, std::size_t length) {
  // A name that fills its field has no NUL; find then answers npos and substr keeps the whole
  // field.
  const std::string_view f = field(b, offset, length);
  return f.substr(0, f.find('\0'));
}

// Leading spaces, octal digits, then only spaces and NULs; a field without digits reads 0.
std::optional<std::uint64_t> parse_octal(std::string_view f) {
  std::size_t i = 0;
  while (i < f.size() && f[i] == ' ') ++i;
  std::uint64_t value = 0;
  for (; i < f.size() && f[i] >= '0' && f[i] <= '7'; ++i) {
    // Three more bits must fit: above this bound the shift would drop the top ones and a huge size
    // would read as a small one. "0000644" gives 6*64 + 4*8 + 4 = 420.
    if (value > (UINT64_MAX >> 3)) return std::nullopt;
    value = value << 3 | static_cast<std::uint64_t>(f[i] - '0');
  }
  // Digits may not resume after the first space or NUL, so "12 3" is refused and not read as 12.
  for (; i < f.size(); ++i) {
    if (f[i] != ' ' && f[i] != '\0') return std::nullopt;
  }
  return value;
}

// Octal, or GNU's base-256 form (0x80, then the value big-endian) for what octal cannot hold.
std::optional<std::uint64_t> parse_number(std::string_view f) {
  // The top bit of the first byte tells the forms apart, as octal text is plain ASCII. `f` must
  // not be empty.
  if ((byte(f[0]) & 0x80) == 0) return parse_octal(f);
  if (byte(f[0]) != 0x80) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : f.substr(1)) {
    // A set top byte would be shifted out by the next step. Leading zero bytes are harmless, so a
    // 12-byte field can carry any 64-bit value: a 2 followed by four zero bytes reads as 2 * 2^32
    // = 8589934592.
    if (value >> 56) return std::nullopt;
    value = value << 8 | byte(c);
  }
  return value;
}

// Times and ids may also be negative in base-256 (first byte 0xff).
bool well_formed_signed(std::string_view f) {
  // The bytes after 0xff are not looked at: these fields are only checked for form and their
  // values are dropped.
  return byte(f[0]) == 0xff || parse_number(f).has_value();
}

std::optional<std::uint64_t> parse_decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    // The bound leaves room for a further digit of up to 9, so the multiplication and addition
    // below cannot wrap.
    if (c < '0' || c > '9' || value > (UINT64_MAX - 9) / 10) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

std::uint64_t padding_of(std::uint64_t size) {
  // The outer remainder turns a full block into none: 1000 bytes need 512 - 488 = 24 more, while
  // 1024 would give 512 and so give 0.
  return (kBlock - size % kBlock) % kBlock;
}

struct Header {
  std::string name;
  char type = '0';
  std::uint64_t size = 0;
  std::uint32_t mode = 0;
};

std::expected<Header, TarReader::Error> parse_header(const Block& b) {
  std::uint64_t sum = 0;
  // The checksum field counts as eight spaces, since it cannot include itself. An all-zero block
  // sums to 8 * 32 = 256 but stores 0, which is why `next` tests for the end of the archive before
  // it parses.
  for (std::size_t i = 0; i < kBlock; ++i) sum += (i >= 148 && i < 156) ? ' ' : byte(b[i]);
  // A field that does not parse is nullopt, which differs from any sum, so it fails here too.
  if (parse_octal(field(b, 148, 8)) != sum) {
    return std::unexpected("tar header checksum mismatch");
  }
  // Magic and version: POSIX, GNU, or none at all, as in the oldest headers and in the volume
  // labels GNU tar still writes.
  const std::string_view magic = field(b, 257, 8);
  // The literal is split because "\000" would be read as a single octal escape. The explicit
  // length keeps the bytes from the first NUL on.
  const bool posix = magic == std::string_view(
                                  "ustar\0"
                                  "00",
                                  8);
  if (!posix && magic != std::string_view("ustar  \0", 8) &&
      magic != std::string_view("\0\0\0\0\0\0\0\0", 8)) {
    return std::unexpected("not a tar header");
  }
  const auto mode = parse_number(field(b, 100, 8));
  const auto size = parse_number(field(b, 124, 12));
  // Apart from mode and size, these values are parsed only to prove the header sound, and none of
  // them reaches the caller.
  if (!mode || !size || !well_formed_signed(field(b, 108, 8)) ||
      !well_formed_signed(field(b, 116, 8)) || !well_formed_signed(field(b, 136, 12)) ||
      !parse_number(field(b, 329, 8)) || !parse_number(field(b, 337, 8))) {
    return std::unexpected("damaged numeric field in a tar header");
  }
  Header h;
  h.name = text_field(b, 0, 100);
  // GNU headers keep other data where POSIX keeps the name's prefix.
  const std::string_view prefix = posix ? text_field(b, 345, 155) : std::string_view();
  if (!prefix.empty()) h.name = std::string(prefix) + "/" + h.name;
  h.type = b[156];
  h.size = *size;
  h.mode = static_cast<std::uint32_t>(*mode & 07777);
  return h;
}

// What the records before an entry say about it.
struct Extensions {
  // The seen flags are kept apart from the values because a record can leave no value: a long
  // link's text is dropped, and a pax record may hold only keys that are ignored. Repeats and a
  // dangling record must be noticed even then.
  bool long_name_seen = false;
  bool long_link_seen = false;
  bool pax_seen = false;
  std::optional<std::string> long_name;
  std::optional<std::string> pax_path;
  std::optional<std::uint64_t> pax_size;
  bool pax_sparse = false;

  bool any() const { return long_name_seen || long_link_seen || pax_seen; }
  // The flag of the extension record `type` ('L', 'K' or 'x').
  bool& seen(char type) {
    return type == 'L' ? long_name_seen : type == 'K' ? long_link_seen : pax_seen;
  }
  // What the entry whose own header is `header` is, once its extensions are applied.
  TarEntryHeader entry(Header& header) {
    TarEntryHeader entry;
    entry.path = pax_path    ? std::move(*pax_path)
                 : long_name ? std::move(*long_name)
                             : std::move(header.name);
    entry.type = header.type;
    entry.size = pax_size.value_or(header.size);
    entry.mode = header.mode;
    entry.pax_sparse = pax_sparse;
    return entry;
  }
};

// Records "<length> <key>=<value>\n", the length counting the whole record in decimal. An empty
// value deletes the key, and with it the header's own field as well; readers disagree on what
// then stands, so an empty path or size makes the archive unreadable.
std::optional<std::string_view> apply_pax(std::string_view data, Extensions& ext) {
  constexpr std::string_view kMalformed = "malformed pax extended header";
  while (!data.empty()) {
    std::size_t digits = 0;
    std::uint64_t length = 0;
    while (digits < data.size() && data[digits] >= '0' && data[digits] <= '9') {
      length = length * 10 + static_cast<std::uint64_t>(data[digits] - '0');
      if (length > data.size()) return kMalformed;
      ++digits;
    }
    if (digits == 0 || digits == data.size() || data[digits] != ' ' || length < digits + 2 ||
        data[length - 1] != '\n') {
      return kMalformed;
    }
    const std::string_view body = data.substr(digits + 1, length - digits - 2);
    const std::size_t equals = body.find('=');
    if (equals == std::string_view::npos || equals == 0) return kMalformed;
    const std::string_view key = body.substr(0, equals);
    const std::string_view value = body.substr(equals + 1);
    if ((key == "path" || key == "size") && value.empty()) {
      return key == "path" ? "pax extended header deletes the entry's path"
                           : "pax extended header deletes the entry's size";
    }
    if (key == "path") {
      ext.pax_path = std::string(value);
    } else if (key == "size") {
      ext.pax_size = parse_decimal(value);
      if (!ext.pax_size) return kMalformed;
    } else if (key.starts_with("GNU.sparse.")) {
      ext.pax_sparse = true;
    }
    data.remove_prefix(length);
  }
  return std::nullopt;
}

}  // namespace

class TarReader::Source {
 public:
  virtual ~Source() = default;
  // Fills `out` completely unless the stream ends first; answers the count stored.
  virtual std::expected<std::size_t, Error> pull(char* out, std::size_t n) = 0;
  // Called once the archive has ended: whatever the stream still has to check.
  virtual std::expected<void, Error> finish() { return {}; }
};

namespace {

class MemorySource final : public TarReader::Source {
 public:
  explicit MemorySource(std::string_view bytes) : rest_(bytes) {}

  std::expected<std::size_t, TarReader::Error> pull(char* out, std::size_t n) override {
    n = std::min(n, rest_.size());
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (n > 0) std::memcpy(out, rest_.data(), n);
    rest_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view rest_;
};

class GzipSource final : public TarReader::Source {
 public:
  explicit GzipSource(std::string_view bytes) : rest_(bytes) {}
  ~GzipSource() override {
    // Only a decoder that inflateInit2 has set up may be ended; a reader that never pulled has
    // none.
    if (started_) inflateEnd(&z_);
  }

  std::expected<std::size_t, TarReader::Error> pull(char* out, std::size_t n) override {
    std::size_t got = 0;
    while (got < n && !finished_) {
      if (between_members_) {
        if (rest_.size() < 2 || byte(rest_[0]) != 0x1f || byte(rest_[1]) != 0x8b) {
          return std::unexpected(started_ ? "damaged data after a gzip member"
                                          : "not gzip-compressed");
        }
        if ((started_ ? inflateReset(&z_) : inflateInit2(&z_, 16 + MAX_WBITS)) != Z_OK) {
          return std::unexpected("cannot start the gzip decoder");
        }
        started_ = true;
        between_members_ = false;
      }
      const auto in = static_cast<uInt>(std::min<std::size_t>(rest_.size(), UINT_MAX));
      const auto room = static_cast<uInt>(std::min<std::size_t>(n - got, UINT_MAX));
      z_.next_in = reinterpret_cast<const Bytef*>(rest_.data());
      z_.avail_in = in;
      z_.next_out = reinterpret_cast<Bytef*>(out + got);
      z_.avail_out = room;
      const int rc = inflate(&z_, Z_NO_FLUSH);
      rest_.remove_prefix(in - z_.avail_in);
      got += room - z_.avail_out;
      if (rc == Z_STREAM_END) {
        // RFC 1952 lets members follow one another. Writers that pad their output to a block
        // size (libarchive does) leave zero bytes after the last member, as gzip(1) accepts.
        finished_ = std::ranges::all_of(rest_, [](char c) { return c == '\0'; });
        between_members_ = !finished_;
      } else if (rc == Z_BUF_ERROR) {
        return std::unexpected("truncated gzip input");
      } else if (rc != Z_OK) {
        return std::unexpected(z_.msg != nullptr ? z_.msg : "damaged gzip data");
      }
    }
    return got;
  }

  // The tar archive ends before the gzip stream does (its zero blocks, a record's padding), and
  // zlib checks a member's CRC-32 and length only on reaching its trailer: inflate to the end.
  std::expected<void, TarReader::Error> finish() override {
    std::array<char, 16 * 1024> scratch;
    std::uint64_t after_end = 0;
    while (!finished_) {
      const auto got = pull(scratch.data(), scratch.size());
      if (!got) return std::unexpected(got.error());
      after_end += *got;
      if (after_end > kMaxAfterEnd) return std::unexpected("too much data after the archive's end");
    }
    return {};
  }

 private:
  std::string_view rest_;
  // zlib's state points back at this struct, so it must stay at one address. Moving a TarReader
  // moves just the pointer to the source.
  z_stream z_{};
  bool started_ = false;
  bool between_members_ = true;
  bool finished_ = false;
};

}  // namespace

// Source is incomplete in the header, so the members that may destroy it are defined here, where
// it is complete.
TarReader::TarReader(std::unique_ptr<Source> source) : source_(std::move(source)) {}
TarReader::TarReader(TarReader&&) noexcept = default;
TarReader& TarReader::operator=(TarReader&&) noexcept = default;
TarReader::~TarReader() = default;

TarReader TarReader::gzip(std::string_view bytes) {
  return TarReader(std::make_unique<GzipSource>(bytes));
}

TarReader TarReader::plain(std::string_view bytes) {
  return TarReader(std::make_unique<MemorySource>(bytes));
}

std::unexpected<TarReader::Error> TarReader::fail(Error text) {
  // Storing the text is what makes an error stick. Failures inside `next`, `read` and `skip` must
  // come through here, or a later call would carry on from an unknown position.
  error_ = text;
  return std::unexpected(std::move(text));
}

std::expected<void, TarReader::Error> TarReader::skip(std::uint64_t count) {
  std::array<char, 16 * 1024> scratch;
  // Skipped bytes are pulled and thrown away, since a gzip stream cannot be jumped over. A count
  // of 0 pulls nothing.
  while (count > 0) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(count, scratch.size()));
    const auto got = source_->pull(scratch.data(), want);
    if (!got) return fail(got.error());
    if (*got < want) return fail(std::string(kTruncatedData));
    count -= want;
  }
  return {};
}

std::expected<std::string, TarReader::Error> TarReader::read_record(std::uint64_t size) {
  std::string data(static_cast<std::size_t>(size), '\0');
  const auto read = source_->pull(data.data(), data.size());
  if (!read) return fail(read.error());
  if (*read < data.size()) return fail(std::string(kTruncatedData));
  if (auto skipped = skip(padding_of(size)); !skipped) return std::unexpected(skipped.error());
  return data;
}

std::expected<std::optional<TarEntryHeader>, TarReader::Error> TarReader::next() {
  if (error_) return std::unexpected(*error_);
  if (ended_) return std::nullopt;
  for (const std::uint64_t left : {data_left_, padding_left_}) {
    if (auto skipped = skip(left); !skipped) return std::unexpected(skipped.error());
  }
  data_left_ = padding_left_ = 0;

  Extensions ext;
  for (;;) {
    Block block;
    const auto got = source_->pull(block.data(), block.size());
    if (!got) return fail(got.error());
    const bool end = *got == 0 || (*got == kBlock &&
                                   std::ranges::all_of(block, [](char c) { return c == '\0'; }));
    if (end) {
      if (ext.any()) return fail("archive ends after an extension record");
      if (auto finished = source_->finish(); !finished) return fail(finished.error());
      ended_ = true;
      return std::nullopt;
    }
    if (*got < kBlock) return fail(std::string(kTruncatedHeader));
    auto header = parse_header(block);
    if (!header) return fail(header.error());

    const char type = header->type;
    if (type == 'L' || type == 'K' || type == 'x') {
      if (ext.seen(type)) return fail("extension record repeated before one entry");
      ext.seen(type) = true;
      if (header->size > kMaxExtension) return fail("extension record too large");
      auto data = read_record(header->size);
      if (!data) return std::unexpected(data.error());
      if (type == 'L') {
        // The name is stored with its terminating NUL.
        while (!data->empty() && data->back() == '\0') data->pop_back();
        ext.long_name = std::move(*data);
      } else if (type == 'x') {
        if (const auto refused = apply_pax(*data, ext)) return fail(std::string(*refused));
      }
      continue;
    }

    TarEntryHeader entry = ext.entry(*header);
    if (entry.folder() && entry.size != 0) return fail("folder entry declares data");
    data_left_ = entry.size;
    padding_left_ = padding_of(entry.size);
    return entry;
  }
}

std::expected<std::size_t, TarReader::Error> TarReader::read(std::span<char> out) {
  if (error_) return std::unexpected(*error_);
  // With 100 bytes left and room for 64, calls give 64, then 36, then 0. Before the first entry
  // nothing is left, so the answer is 0 there too.
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), data_left_));
  const auto got = source_->pull(out.data(), want);
  if (!got) return fail(got.error());
  // After a short pull the remainder stays counted, which makes the skip in `next` run into the
  // end and report it.
  data_left_ -= *got;
  return *got;
}

}  // namespace kovrix::content
