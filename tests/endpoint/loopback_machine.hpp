// A fresh user of the loopback installer: its home and XDG folders in a temporary folder, no
// session bus, and no URL handler unless the test registers one (a script that records the
// link it was given). Commands run through the real executable's `invoke`.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "config.hpp"
#include "support/paths.hpp"

namespace kovrix::test {

inline const std::string kNoConsent = R"({"allowModified":false})";
inline const std::string kConsent = R"({"allowModified":true})";
inline const std::string kNoConsents = R"({"allowModified":false,"allowDowngrade":false})";

class LoopbackMachine {
 public:
  LoopbackMachine() {
    std::filesystem::create_directories(tmp_.path() / "config");
    std::filesystem::create_directories(tmp_.path() / "empty");
  }

  std::filesystem::path home() const { return tmp_.path() / "home"; }
  std::filesystem::path app_data() const { return tmp_.path() / "data" / config::kApplicationId; }
  std::filesystem::path cache() const { return app_data() / "content-cache"; }
  std::filesystem::path marketplace() const { return app_data() / "marketplace"; }
  std::filesystem::path claude_folder() const { return home() / "Kovrix"; }

  // The names in the content cache, sorted; none when it does not exist.
  std::vector<std::string> cache_names() const {
    std::vector<std::string> names;
    if (!std::filesystem::exists(cache())) return names;
    for (const auto& entry : std::filesystem::directory_iterator(cache()))
      names.push_back(entry.path().filename().string());
    std::ranges::sort(names);
    return names;
  }

  // Claims the codex scheme for a script that records the link it is handed.
  void register_codex_handler() {
    const std::filesystem::path script = tmp_.path() / "codex-handler.sh";
    // Written under a temporary name first, so a partial file is never seen.
    write_text(script, "#!/bin/sh\nprintf '%s' \"$1\" > '" + received_.string() + ".part'\nmv '" +
                           received_.string() + ".part' '" + received_.string() + "'\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    write_text(tmp_.path() / "data" / "applications" / "kovrix-test-codex.desktop",
               "[Desktop Entry]\nType=Application\nName=Codex stand-in\nExec=" + script.string() +
                   " %u\nMimeType=x-scheme-handler/codex;\nNoDisplay=true\n");
    write_text(tmp_.path() / "config" / "mimeapps.list",
               "[Default Applications]\nx-scheme-handler/codex=kovrix-test-codex.desktop\n");
  }

  // The link the handler received; it runs detached from the installer, so wait (bounded).
  std::string received_link() const {
    for (int i = 0; i < 600 && !std::filesystem::exists(received_); ++i) ::usleep(50000);
    return std::filesystem::exists(received_) ? read_text(received_) : "<handler never ran>";
  }

  ProcessResult invoke(const std::string& command, const std::string& args = "{}") const {
    const std::filesystem::path& d = tmp_.path();
    return run_process({loopback_installer_exe().string(), "invoke", command, args},
                       {{"HOME", home().string()},
                        {"XDG_DATA_HOME", (d / "data").string()},
                        {"XDG_CONFIG_HOME", (d / "config").string()},
                        {"XDG_DATA_DIRS", (d / "empty").string()},
                        {"XDG_CONFIG_DIRS", (d / "empty").string()},
                        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (d / "no-bus").string()}});
  }

  // The payload of a call that must succeed; null (and a failure recorded) otherwise.
  Json succeed(const std::string& command, const std::string& args = "{}") const {
    const auto run = invoke(command, args);
    if (run.exit_code != 0) {
      ADD_FAILURE() << command << " " << args << " exited with " << run.exit_code << ": "
                    << run.err;
      return Json();
    }
    return parse_or_null(run.out);
  }

  // The InstallerError of a call that must fail; null (and a failure recorded) otherwise.
  Json expect_error(const std::string& command, const std::string& args = "{}") const {
    const auto run = invoke(command, args);
    if (run.exit_code != 1) {
      ADD_FAILURE() << command << " " << args << " exited with " << run.exit_code << ": out "
                    << run.out << " err " << run.err;
      return Json();
    }
    return parse_or_null(run.err);
  }

 private:
  static Json parse_or_null(const std::string& text) {
    auto parsed = parse_json(text);
    if (!parsed) {
      ADD_FAILURE() << "not JSON: " << text;
      return Json();
    }
    return std::move(*parsed);
  }

  TempDir tmp_;
  std::filesystem::path received_ = tmp_.path() / "received-link";
};

}  // namespace kovrix::test
