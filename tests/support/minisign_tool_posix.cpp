#include <stdexcept>

#include "support/minisign_tool.hpp"

namespace kovrix::test {
namespace {

constexpr const char* kMinisign = "/usr/bin/minisign";

void run_minisign(const std::vector<std::string>& args) {
  std::vector<std::string> argv{kMinisign};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto result = run_process(argv);
  if (result.exit_code != 0) throw std::runtime_error("minisign failed: " + result.err);
}

}  // namespace

MinisignTool::MinisignTool() {
  run_minisign({"-G", "-W", "-p", (dir_.path() / "key.pub").string(), "-s",
                (dir_.path() / "key.sec").string()});
}

MinisignTool::~MinisignTool() = default;

std::string MinisignTool::public_key_file() const {
  return read_text(dir_.path() / "key.pub");
}

std::string MinisignTool::sign_bytes(std::string_view bytes, Form form,
                                     std::string_view trusted_comment) const {
  const auto message = dir_.path() / "message";
  const auto signature = dir_.path() / "last.minisig";
  write_text(message, std::string(bytes));
  std::vector<std::string> args{"-S",
                                "-s",
                                (dir_.path() / "key.sec").string(),
                                "-m",
                                message.string(),
                                "-x",
                                signature.string(),
                                "-t",
                                std::string(trusted_comment)};
  if (form == Form::legacy) args.push_back("-l");
  run_minisign(args);
  return read_text(signature);
}

}  // namespace kovrix::test
