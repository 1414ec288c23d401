/*
 * Appends events to one file and writes bodies beside it, both under one mutex. Files are opened
 * and closed for each write, so no handle outlives a call.
 */
#include "record.hpp"

#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <mutex>

namespace kovrix::standin {
namespace {

std::mutex lock;

std::filesystem::path record_path() {
  const wchar_t* path = _wgetenv(L"KOVRIX_STANDIN_RECORD");
  return path != nullptr ? std::filesystem::path(path) : std::filesystem::path(L"standin.record");
}

void append(const std::filesystem::path& path, std::string_view bytes, const wchar_t* mode) {
  if (FILE* file = _wfopen(path.c_str(), mode)) {
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
  }
}

}  // namespace

void record(const Json& line) {
  std::lock_guard guard(lock);
  append(record_path(), to_compact_json(line) + "\n", L"ab");
}

std::string keep_body(std::string_view bytes) {
  std::lock_guard guard(lock);
  // Numbering starts at body1 in each process, and "wb" replaces a file of that name left behind
  // earlier.
  static int count = 0;
  std::filesystem::path path = record_path();
  std::string name = "body" + std::to_string(++count);
  append(path.parent_path() / name, bytes, L"wb");
  return name;
}

}  // namespace kovrix::standin
