// The feed server running for the whole test, releases of the sample plugin to publish on it,
// and what a test reads back from a machine's disk.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "base/json.hpp"
#include "endpoint/loopback_machine.hpp"
#include "support/content_endpoint.hpp"
#include "support/paths.hpp"

namespace kovrix::test {

// One file of each target that every newer release in these tests changes.
inline const std::string kSkillFile = "plugins/kovrix/skills/kovrix-tasks/SKILL.md";
inline const std::string kClaudeFile = "instructions/tasks.md";
inline const std::string kClaudeBundleFile = "claude-project/" + kClaudeFile;

class EndpointTest : public ::testing::Test {
 protected:
  void SetUp() override { endpoint_.start(); }

  // The sample plugin at `version`; unless it is the shipped 2.3.0, the two files above carry
  // a line naming the version (and `mark`, to make two different releases of one version).
  PublishedRelease publish(const std::string& version, const std::string& min_installer = "1.5.0",
                           const std::string& mark = "") {
    std::map<std::string, std::string> content;
    if (version != "2.3.0" || !mark.empty()) {
      content[kSkillFile] = changed_text(kSkillFile, version, mark);
      content[kClaudeBundleFile] = changed_text(kClaudeBundleFile, version, mark);
    }
    return endpoint_.publish(endpoint_.make_bundle(version, content), min_installer);
  }

  // The text of a sample plugin file in the release of `version` published above.
  static std::string changed_text(const std::string& bundle_path, const std::string& version,
                                  const std::string& mark = "") {
    return read_text(source_dir() / "plugin" / bundle_path) + "\nNew in " + version + mark + ".\n";
  }

  // The record in active.json, or null when there is none.
  static Json active_record(const LoopbackMachine& machine) {
    const auto file = machine.cache() / "active.json";
    if (!std::filesystem::exists(file)) return Json();
    return parse_json(read_text(file)).value();
  }

  static std::string directory_of(const PublishedRelease& release) {
    return release.plugin_version + "-" + release.sha256;
  }

  ContentEndpoint endpoint_;
};

}  // namespace kovrix::test
