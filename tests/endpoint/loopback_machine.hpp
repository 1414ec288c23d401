// A fresh user of the loopback installer: its home and XDG folders in a temporary folder, no
// session bus, and no URL handler unless the test registers one (a script that records the
// link it was given). Commands run through the real executable's `invoke`.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "config.hpp"
#include "support/private_desktop.hpp"

namespace kovrix::test {

inline const std::string kNoConsent = R"({"allowModified":false})";
inline const std::string kConsent = R"({"allowModified":true})";
inline const std::string kNoConsents = R"({"allowModified":false,"allowDowngrade":false})";

class LoopbackMachine {
 public:
  std::filesystem::path home() const { return desktop_.home(); }
  std::filesystem::path app_data() const { return desktop_.data_home() / config::kApplicationId; }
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
  void register_codex_handler() { desktop_.register_handler("x-scheme-handler/codex"); }

  // The link the handler received.
  std::string received_link() const { return desktop_.received(); }

  ProcessResult invoke(const std::string& command, const std::string& args = "{}") const {
    return run_process({loopback_installer_exe().string(), "invoke", command, args},
                       desktop_.environment());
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

  PrivateDesktop desktop_;
};

}  // namespace kovrix::test
