// A strict reader of tar archives held in memory, plain or inside a gzip stream (RFC 1952, one
// or more members): POSIX ustar headers, GNU's variant of them and the magic-less old form, pax
// per-entry extended headers ('x') and GNU long-name and long-link records ('L', 'K').
//
// Those three extension records are consumed here and applied to the next header; every other
// record is reported as an entry with its raw type flag and raw path bytes, so that the caller
// judges exactly what the archive says (no type is mapped to another, no name is decoded or
// trimmed). Header checksums and numeric fields are validated; a header with an unknown
// magic, a pax record out of form or with an empty path or size (which would delete the
// header's own), a folder that declares data, an extension record of more than 1 MiB or one
// repeated before the same entry make the archive unreadable. A zero block or the end of the
// stream at a record boundary ends the archive; a gzip stream is then read to its end, so that
// every member's CRC-32 and length are checked (zero bytes after the last member are padding;
// more than 10 MiB after the archive's end is refused). Nothing is ever written.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kovrix::content {

struct TarEntryHeader {
  // The pax "path" when given, else the GNU long name, else the header's name (after the POSIX
  // prefix and a "/" when the prefix is set); raw bytes.
  std::string path;
  char type = '0';         // the raw type flag
  std::uint64_t size = 0;  // the data's length: the pax "size" when given, else the header's
  std::uint32_t mode = 0;  // the header's permission bits
  // A pax GNU.sparse.* attribute was given: a sparse file stored under an ordinary type flag.
  bool pax_sparse = false;

  // Type flag "0" or NUL, and not sparse.
  bool regular_file() const { return (type == '0' || type == '\0') && !pax_sparse; }
  bool folder() const { return type == '5'; }
};

class TarReader {
 public:
  // Errors are texts saying why the archive cannot be read. `bytes` must outlive the reader.
  using Error = std::string;

  // Reads a gzip stream ("not gzip-compressed" unless it starts with the gzip magic).
  static TarReader gzip(std::string_view bytes);
  // Reads the tar stream itself.
  static TarReader plain(std::string_view bytes);

  TarReader(TarReader&&) noexcept;
  TarReader& operator=(TarReader&&) noexcept;
  ~TarReader();

  // The next entry, after skipping what is left of the current one's data; nullopt at the end
  // of the archive. Once an error was reported, every later call reports it again.
  std::expected<std::optional<TarEntryHeader>, Error> next();

  // Fills `out` from the current entry's data, never past its declared size. Answers the count
  // of bytes stored, which is short of both only when the stream ends inside the data (the next
  // call of `next` then reports that).
  std::expected<std::size_t, Error> read(std::span<char> out);

  class Source;

 private:
  explicit TarReader(std::unique_ptr<Source> source);
  std::unexpected<Error> fail(Error text);
  std::expected<void, Error> skip(std::uint64_t count);
  // The data of an extension record of `size` bytes, its padding skipped.
  std::expected<std::string, Error> read_record(std::uint64_t size);

  std::unique_ptr<Source> source_;
  std::uint64_t data_left_ = 0;     // unread data bytes of the current entry
  std::uint64_t padding_left_ = 0;  // zero bytes up to the next 512-byte boundary
  bool ended_ = false;
  std::optional<Error> error_;
};

}  // namespace kovrix::content
