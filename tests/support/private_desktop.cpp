/*
 * Builds a throwaway XDG desktop whose handler is a shell script that saves its first argument to
 * a file. The constructor lays out the folders and script, register_handler writes the desktop
 * entry and defaults, and a child run with environment() finds only those. The received file links
 * the two sides: its appearance tells received() that the handler ran.
 */
#include "support/private_desktop.hpp"

#include <unistd.h>

namespace kovrix::test {
namespace {

constexpr const char* kDesktopFile = "kovrix-test-handler.desktop";

}  // namespace

PrivateDesktop::PrivateDesktop(const std::string& home_name)
    : home_name_(home_name), received_(tmp_.path() / "received") {
  std::filesystem::create_directories(root() / "config");
  std::filesystem::create_directories(root() / "empty");
  const std::filesystem::path handler = root() / "handler.sh";
  // Writes what it received under a temporary name first, so a partial file is never seen.
  write_text(handler, "#!/bin/sh\nprintf '%s' \"$1\" > '" + received_.string() + ".part'\nmv '" +
                          received_.string() + ".part' '" + received_.string() + "'\n");
  std::filesystem::permissions(handler, std::filesystem::perms::owner_all);
}

PrivateDesktop::~PrivateDesktop() = default;

void PrivateDesktop::register_handler(const std::string& mime_type) {
  // Both lists grow and both files are rewritten whole, so earlier claims survive: after types a
  // and b, MimeType is "a;b;" and the defaults hold one line for each.
  mime_types_ += mime_type + ";";
  defaults_ += mime_type + "=" + kDesktopFile + "\n";
  write_text(data_home() / "applications" / kDesktopFile,
             "[Desktop Entry]\nType=Application\nName=Test handler\nExec=" +
                 (root() / "handler.sh").string() + " %u\nMimeType=" + mime_types_ +
                 "\nNoDisplay=true\n");
  write_text(root() / "config" / "mimeapps.list", "[Default Applications]\n" + defaults_);
}

std::string PrivateDesktop::received() const {
  // Up to 600 waits of 50 ms, about 30 seconds in all.
  for (int i = 0; i < 600 && !handler_ran(); ++i) ::usleep(50000);
  return handler_ran() ? read_text(received_) : "<handler never ran>";
}

std::map<std::string, std::string> PrivateDesktop::environment() const {
  return {{"HOME", home().string()},
          {"XDG_DATA_HOME", data_home().string()},
          {"XDG_CONFIG_HOME", (root() / "config").string()},
          {"XDG_DATA_DIRS", (root() / "empty").string()},
          {"XDG_CONFIG_DIRS", (root() / "empty").string()},
          {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root() / "no-bus").string()}};
}

}  // namespace kovrix::test
