/*
 * Answers where built programs and test folders lie from macros the build must define, and holds
 * the helpers that need no platform code. Those are the link probe and whole-file reading and
 * writing. The file helpers throw on failure.
 */
#include "support/paths.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kovrix::test {

std::filesystem::path bin_dir() {
  return KOVRIX_TEST_BIN_DIR;
}
std::filesystem::path built_program(const std::string& name) {
  return bin_dir() / (name + KOVRIX_TEST_EXE_SUFFIX);
}

bool links_unavailable() {
  // The lambda runs once, at the first call, and its answer is kept for the process. The target
  // need not exist for a link to be made, and any error counts as unavailable.
  static const bool unavailable = [] {
    TempDir dir;
    std::error_code ec;
    std::filesystem::create_symlink(dir.path() / "target", dir.path() / "link", ec);
    return static_cast<bool>(ec);
  }();
  return unavailable;
}

std::filesystem::path installer_exe() {
  // Adjacent literals are joined at compile time, so the suffix macro must be a string literal,
  // even when empty.
  return bin_dir() / ("kovrix-codex-plugin-installer" KOVRIX_TEST_EXE_SUFFIX);
}
std::filesystem::path share_dir() {
  return KOVRIX_TEST_SHARE_DIR;
}
std::filesystem::path data_dir() {
  return KOVRIX_TEST_DATA_DIR;
}
std::filesystem::path source_dir() {
  return KOVRIX_TEST_SOURCE_DIR;
}
std::filesystem::path loopback_installer_exe() {
  return bin_dir() / (KOVRIX_TEST_LOOPBACK_EXE KOVRIX_TEST_EXE_SUFFIX);
}
int loopback_port() {
  return KOVRIX_TEST_LOOPBACK_PORT;
}
std::filesystem::path endpoint_dir() {
  return KOVRIX_TEST_ENDPOINT_DIR;
}

std::string read_text(const std::filesystem::path& path) {
  // Binary mode keeps line endings as they are, so texts can be compared byte for byte.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace kovrix::test
