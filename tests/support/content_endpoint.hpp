// The content feed as the maker serves it, on the loopback endpoint the test build of the
// installer speaks to: nginx over TLS on 127.0.0.1:<loopback_port()> (endpoint/serve) from a
// temporary web root, holding releases made by the maker's own tools (kovrix-bundle from the
// sample plugin, kovrix-release with the test content-signing key). Every request the server
// answers is logged, so a test can prove what was downloaded and what was not.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "support/paths.hpp"

namespace kovrix::test {

// One release as latest.json names it, and where its archive lies in the web root.
struct PublishedRelease {
  std::string plugin_version;
  std::string sha256;
  std::uint64_t size = 0;
  std::string archive_uri;             // "/codex-plugin-content/<archive file name>"
  std::filesystem::path archive_file;  // the served archive, to damage on purpose
};

class ContentEndpoint {
 public:
  // The web root starts empty and the server is not running until start().
  ContentEndpoint() = default;
  ~ContentEndpoint();
  ContentEndpoint(const ContentEndpoint&) = delete;
  ContentEndpoint& operator=(const ContentEndpoint&) = delete;

  // Returns once this server answers over TLS under the test CA. While another server holds
  // the port it waits (up to five minutes); any other exit of the server throws with its log.
  void start();
  // SIGTERM and wait; the access log stays readable.
  void stop();

  // "https://127.0.0.1:<loopback_port()>", the origin compiled into the loopback installer.
  static std::string origin();
  std::filesystem::path webroot() const { return dir_.path() / "webroot"; }

  // The sample plugin at `version`, with `content` (bundle path -> bytes) put over its files,
  // built by kovrix-bundle into a fresh folder that holds plugin-bundle-files.json and
  // plugin-bundle/. Returns that folder.
  std::filesystem::path make_bundle(const std::string& version,
                                    const std::map<std::string, std::string>& content = {});
  // Replaces the feed with one release of the bundle, written by kovrix-release.
  PublishedRelease publish(const std::filesystem::path& bundle,
                           const std::string& min_installer_version = "1.5.0");

  // How many requests for exactly `uri` the server has answered so far.
  int requests(std::string_view uri) const;

 private:
  bool spawn_and_wait(const std::filesystem::path& work, const std::string& probe_text);

  TempDir dir_;
  pid_t server_ = -1;
  int bundles_ = 0;
};

// The endpoint's port bound but not listening while the object lives: connections are refused
// as if no server ran, and no other test run on this machine can start one there meanwhile.
// Waits (up to five minutes) for the port to be free.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;

 private:
  int socket_ = -1;
};

// Damage to a served file: one byte inverted in place, or everything after `size` cut off.
void change_one_byte(const std::filesystem::path& file, std::uint64_t offset);
void truncate_file(const std::filesystem::path& file, std::uint64_t size);

}  // namespace kovrix::test
