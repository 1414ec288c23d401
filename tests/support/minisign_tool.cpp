/*
 * Drives the installed minisign program to make a key pair and signatures for tests. The
 * constructor writes both keys into the object's temporary folder, and the signing methods then
 * use the secret key from there. Signatures pass through one scratch file in the same folder, so
 * calls on one object must not overlap.
 */
#include "support/minisign_tool.hpp"

#include <stdexcept>

#include "base/encoding.hpp"

namespace kovrix::test {
namespace {

constexpr const char* kMinisign = "/usr/bin/minisign";

// A non-zero exit becomes an exception carrying the tool's stderr, so callers can go on to read
// its output files.
void run_minisign(const std::vector<std::string>& args) {
  std::vector<std::string> argv{kMinisign};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto result = run_process(argv);
  if (result.exit_code != 0) throw std::runtime_error("minisign failed: " + result.err);
}

}  // namespace

// -W leaves the secret key unencrypted, so neither this run nor a later signing run has to ask for
// a password.
MinisignTool::MinisignTool() {
  run_minisign({"-G", "-W", "-p", (dir_.path() / "key.pub").string(), "-s",
                (dir_.path() / "key.sec").string()});
}

std::string MinisignTool::public_key_file() const {
  return read_text(dir_.path() / "key.pub");
}

// Encodes the whole file text, its comment line included, not just the key line.
std::string MinisignTool::public_key_base64() const {
  return base64_encode(public_key_file());
}

std::string MinisignTool::sign(const std::filesystem::path& file, Form form,
                               std::string_view trusted_comment) const {
  const auto signature = dir_.path() / "last.minisig";
  std::vector<std::string> args{"-S",
                                "-s",
                                (dir_.path() / "key.sec").string(),
                                "-m",
                                file.string(),
                                "-x",
                                signature.string(),
                                "-t",
                                std::string(trusted_comment)};
  if (form == Form::legacy) args.push_back("-l");
  run_minisign(args);
  // Read back at once because the next call writes to the same `last.minisig`.
  return read_text(signature);
}

std::string MinisignTool::sign_bytes(std::string_view bytes, Form form,
                                     std::string_view trusted_comment) const {
  const auto file = dir_.path() / "message";
  write_text(file, std::string(bytes));
  return sign(file, form, trusted_comment);
}

}  // namespace kovrix::test
