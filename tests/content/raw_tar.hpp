// Tar records written byte by byte, for what no archiver writes on request: any type flag and
// name, a broken checksum or numeric field, a pax record out of form; and gzip around them.
#pragma once

#include <zlib.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kovrix::test {

inline const std::string kPosixMagic(
    "ustar\0"
    "00",
    8);
inline const std::string kGnuMagic("ustar  \0", 8);

struct RawRecord {
  std::string name;
  char type = '0';
  std::string data = {};
  std::string magic = kPosixMagic;
  std::string size_field = {};  // written instead of the data's length when set
  std::string prefix = {};
  bool bad_checksum = false;
  std::string link = {};  // the link name field
  std::string mode = "0000644";
};

inline std::string raw_record(const RawRecord& r) {
  std::string h(512, '\0');
  auto put = [&](std::size_t offset, std::string_view value) {
    h.replace(offset, value.size(), value);
  };
  char number[16];
  put(0, std::string_view(r.name).substr(0, 100));
  put(100, r.mode);
  put(108, "0001750");
  put(116, "0001750");
  std::snprintf(number, sizeof number, "%011llo", static_cast<unsigned long long>(r.data.size()));
  put(124, r.size_field.empty() ? std::string_view(number) : std::string_view(r.size_field));
  put(136, "14535327400");
  h[156] = r.type;
  put(157, std::string_view(r.link).substr(0, 100));
  put(257, r.magic);
  put(345, r.prefix);
  put(148, "        ");
  unsigned sum = r.bad_checksum ? 1 : 0;
  for (const char c : h) sum += static_cast<unsigned char>(c);
  std::snprintf(number, sizeof number, "%06o", sum);
  put(148, std::string_view(number, 7));  // six digits and a NUL; the space stays
  std::string out = h + r.data;
  out.resize((out.size() + 511) / 512 * 512, '\0');
  return out;
}

// One pax record "<length> <key>=<value>\n".
inline std::string pax_record(std::string_view key, std::string_view value) {
  const std::size_t body = key.size() + value.size() + 3;  // " ", "=", "\n"
  std::size_t length = body + 1;
  while (std::to_string(length).size() + body != length) ++length;
  return std::to_string(length) + " " + std::string(key) + "=" + std::string(value) + "\n";
}

// The records, then the two zero blocks that end an archive.
inline std::string raw_tar(const std::vector<RawRecord>& records, bool terminated = true) {
  std::string out;
  for (const auto& r : records) out += raw_record(r);
  if (terminated) out.append(1024, '\0');
  return out;
}

inline std::string gzip(std::string_view bytes) {
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  std::string out(deflateBound(&z, bytes.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

}  // namespace kovrix::test
