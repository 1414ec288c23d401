// Where the tests find the built executable, the resource folder and the test data, plus a
// temporary folder and a child-process runner.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace kovrix::test {

std::filesystem::path bin_dir();
// A program built into bin_dir(), by its name without the system's executable suffix.
std::filesystem::path built_program(const std::string& name);
std::filesystem::path installer_exe();
std::filesystem::path share_dir();
std::filesystem::path data_dir();
std::filesystem::path source_dir();

// The installer built against the loopback endpoint https://127.0.0.1:<loopback_port()>,
// whose CA, server certificate and signing keys are in endpoint_dir() / "keys".
std::filesystem::path loopback_installer_exe();
int loopback_port();
std::filesystem::path endpoint_dir();

// Whether this system cannot make symbolic links (wine makes no reparse points); probed once.
bool links_unavailable();
#define KOVRIX_SKIP_WITHOUT_LINKS()                                                        \
  if (::kovrix::test::links_unavailable())                                                 \
  GTEST_SKIP() << "this system makes no symbolic links (wine has no reparse points); the " \
                  "Windows link rules are covered through the status the backend returns"

// A fresh folder under the temporary folder, removed with everything in it at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string read_text(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, const std::string& text);

struct ProcessResult {
  int exit_code = -1;  // 128 + signal when killed by a signal
  std::string out;
  std::string err;
};

// The environment that gives an installer child private user folders: `home` as its home (the
// profile folder on Windows) and `data` as the folder above its application-data folder.
std::map<std::string, std::string> user_folders_env(const std::filesystem::path& home,
                                                    const std::filesystem::path& data);

// Runs argv[0] with argv, the current environment plus `env` (an empty value unsets a
// variable), and waits for it.
ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::map<std::string, std::string>& env = {});

}  // namespace kovrix::test
