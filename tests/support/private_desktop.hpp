// A user's desktop in a temporary folder: a home and the XDG data and config folders, no system
// folders and no session bus, so nothing on the machine is ever launched. URL and file handlers
// are registered the way desktop applications register (a .desktop file and mimeapps.list) and
// run a script that records what it was handed. On Windows the home and the roaming folder are
// the test's own (KOVRIX_TEST_PROFILE, KOVRIX_TEST_APPDATA) and a scheme is claimed under the
// user's classes in the registry for this test program, which records what it was handed.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/paths.hpp"

namespace kovrix::test {

class PrivateDesktop {
 public:
  explicit PrivateDesktop(const std::string& home_name = "home");
  ~PrivateDesktop();
  PrivateDesktop(const PrivateDesktop&) = delete;
  PrivateDesktop& operator=(const PrivateDesktop&) = delete;

  const std::filesystem::path& root() const { return tmp_.path(); }
  std::filesystem::path home() const { return root() / home_name_; }
  std::filesystem::path data_home() const { return root() / "data"; }

  // Claims `mime_type` (for example "x-scheme-handler/codex") for the recording handler, beside
  // the types claimed before.
  void register_handler(const std::string& mime_type);

  bool handler_ran() const { return std::filesystem::exists(received_); }
  // What the handler was handed; it runs detached from whoever opened it, so this waits
  // (bounded) and answers "<handler never ran>" when it never did.
  std::string received() const;

  // HOME, the XDG folders and an absent session bus (the private folders and the recorder on
  // Windows), for a child process on this desktop.
  std::map<std::string, std::string> environment() const;

 private:
  TempDir tmp_;
  std::string home_name_;
  std::filesystem::path received_;
#ifdef _WIN32
  std::vector<std::wstring> claimed_;  // the registry keys made, removed at the end
#else
  std::string mime_types_;  // the desktop file's MimeType list
  std::string defaults_;    // the lines of mimeapps.list
#endif
};

}  // namespace kovrix::test
