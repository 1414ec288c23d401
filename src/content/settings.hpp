// The settings every content-update step works with, built afresh per command from the
// compiled-in configuration; nothing is fetched and nothing on disk is touched.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/semver.hpp"
#include "base/url.hpp"
#include "content/download.hpp"

namespace kovrix::content {

// The feed's fixed values.
inline constexpr std::string_view kFeedPath = "/codex-plugin-content/latest.json";
inline constexpr std::string_view kBundleBasePath = "/codex-plugin-content/";
inline constexpr std::string_view kReleaseChannel = "stable";
inline constexpr std::string_view kPluginName = "kovrix";
inline constexpr std::uint32_t kReleaseSchemaVersion = 1;
inline constexpr std::uint64_t kLargestBundleArchive = 33554432;
inline constexpr std::uint64_t kLargestManifest = 65536;
inline constexpr std::uint64_t kLargestSignatureFile = 1024;

// What the build compiled in. Production code uses compiled() unchanged; tests point the
// origin at their own server, set a test key and shorten the client's time-outs.
struct ContentFeedConfig {
  std::string content_public_key;  // Base64; empty in a build without a content key
  std::string origin;              // "https://" + the maker's host (a test build may add a port)
  std::string installer_version;
  std::string key_id;
  std::string skills_repository;
  ContentClientOptions client;

  static ContentFeedConfig compiled();
};

struct ContentUpdateSettings {
  std::filesystem::path app_data_folder;  // the content cache lives in its "content-cache"
  std::string content_public_key;         // the key text, unchanged
  Url feed_url;
  std::string allowed_bundle_origin;
  std::string bundle_base_path;
  SemVer installer_version;
  std::string key_id;
  std::string skills_repository;
  ContentClient client;  // shared by all downloads of the command
};

// The caller resolves the application data folder (and reports app_data_unavailable).
// Errors: invalid_installer_version, invalid_content_feed.
Result<ContentUpdateSettings> build_content_settings(
    const std::filesystem::path& app_data_folder,
    const ContentFeedConfig& config = ContentFeedConfig::compiled());

}  // namespace kovrix::content
