// The HTTPS client of content updates and the one download operation all feed fetches use: a
// GET of one URL into memory, refused as soon as the answer is not a success or would exceed
// the caller's byte limit.
//
// The client trusts only the compiled-in root certificates (never the system store), follows
// no redirect, sends the fixed user agent and adds nothing else; everything else is libcurl's
// default. Nothing here writes to disk. Errors carry empty details; on every failure the
// partial body is discarded and the connection dropped. Nothing retries.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/semver.hpp"

namespace kovrix::content {

struct ContentClientOptions {
  // Establishing TCP and TLS.
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
  // From the start of a request to the last byte of its body.
  std::chrono::milliseconds overall_timeout{std::chrono::seconds(120)};
  // The longest wait for the next byte of the answer, from the start of the request on; zero:
  // none. A stalled download ends as a network failure that says it timed out.
  std::chrono::milliseconds stall_timeout{0};
  // PEM roots trusted beside the compiled-in set; tests use it for their own CA.
  std::string extra_root_pem;
};

// Immutable and cheap to copy; several downloads may use one client at once. Made for nothing:
// libcurl is loaded and the roots are parsed by the first download of any copy, so a command
// that downloads nothing pays for neither.
class ContentClient {
 public:
  struct Config;
  struct Setup;
  explicit ContentClient(std::shared_ptr<Setup> setup) : setup_(std::move(setup)) {}
  // Built on the first call, once for every copy. Error: content_http_client_failed.
  Result<const Config*> config() const;

 private:
  std::shared_ptr<Setup> setup_;
};

// Opens no connection and loads nothing; a client that cannot be set up fails its downloads.
ContentClient build_content_client(const SemVer& installer_version,
                                   const ContentClientOptions& options = {});

// The body of `url` if the status is 2xx and the body is at most `limit` bytes. Errors:
// content_http_client_failed, content_network_error (before or during the body),
// content_http_error, content_download_too_large.
Result<std::string> download_limited(const ContentClient& client, std::string_view url,
                                     std::uint64_t limit);

struct DownloadRequest {
  std::string url;
  std::uint64_t limit = 0;
  // Optional progress hooks: once the head is accepted, with its declared length when it has
  // one; then the length of each body chunk kept.
  std::function<void(std::optional<std::uint64_t> declared_length)> on_head = nullptr;
  std::function<void(std::size_t chunk_length)> on_chunk = nullptr;
};

// Runs the downloads at the same time on the calling thread. The first failure ends all of
// them with that download's error, dropping the others' connections; otherwise the bodies in
// the order of `requests`.
Result<std::vector<std::string>> download_all(const ContentClient& client,
                                              std::span<const DownloadRequest> requests);

}  // namespace kovrix::content
