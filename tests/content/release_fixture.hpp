// A valid release manifest for the feed settings of a test, and settings pointing at an
// origin of the test's choice.
#pragma once

#include <string>

#include "base/json.hpp"
#include "content/settings.hpp"

namespace kovrix::test {

inline const std::string kBundleSha256 =
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// A manifest that every check accepts for `origin`, with plugin version `version`.
inline Json valid_manifest(const std::string& origin, const std::string& version = "2.3.0",
                           const std::string& min_installer = "1.5.0") {
  const std::string name = "Kovrix_Codex_Plugin_" + version + "_0123456789ab.tar.gz";
  const auto config = content::ContentFeedConfig::compiled();
  return Json{{"schema_version", 1},
              {"channel", "stable"},
              {"published_at", "2026-01-15T10:00:00Z"},
              {"min_installer_version", min_installer},
              {"plugin", Json{{"name", "kovrix"}, {"version", version}}},
              {"source", Json{{"repository", config.skills_repository},
                              {"commit", std::string(40, 'a')},
                              {"skills_tree_sha256", std::string(64, 'b')}}},
              {"bundle", Json{{"filename", name},
                              {"url", origin + "/codex-plugin-content/" + name},
                              {"size", 1000},
                              {"sha256", kBundleSha256},
                              {"signature_filename", name + ".sig"}}},
              {"key_id", config.key_id}};
}

inline content::ContentFeedConfig config_for(const std::string& origin,
                                             const std::string& key = "") {
  auto config = content::ContentFeedConfig::compiled();
  config.origin = origin;
  config.content_public_key = key;
  return config;
}

}  // namespace kovrix::test
