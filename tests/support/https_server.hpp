// An HTTPS server on 127.0.0.1 for tests, with its own test root generated at start-up. The
// test registers its routes on the httplib server before it starts listening; the canned
// handlers below cover the hostile behaviours (stalls, declared lengths, chunked bodies).
// The server stops and its stalled handlers give up when the object is destroyed.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <httplib.h>

#include "support/paths.hpp"

namespace kovrix::test {

class HttpsTestServer {
 public:
  explicit HttpsTestServer(const std::function<void(httplib::Server&)>& routes);
  ~HttpsTestServer();
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  int port() const { return port_; }
  // "https://127.0.0.1:<port>" followed by `path`.
  std::string url(std::string_view path) const;
  // PEM of the test root that signed the server's certificate (valid for 127.0.0.1).
  const std::string& root_pem() const { return root_pem_; }

  // A body sent with its length declared.
  static void serve_body(httplib::Response& res, std::string body);
  // A body sent chunked, without a declared length, in pieces of `piece` bytes.
  static void serve_chunked(httplib::Response& res, std::string body, std::size_t piece);
  // Sends the head (declaring `declared_length` if given) and `first_bytes`, then sends
  // nothing more until the server stops.
  void serve_stalled(httplib::Response& res, std::string first_bytes,
                     std::optional<std::size_t> declared_length) const;

 private:
  TempDir dir_;
  std::string root_pem_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::shared_ptr<std::atomic<bool>> stopping_ = std::make_shared<std::atomic<bool>>(false);
  std::thread thread_;
  int port_ = 0;
};

}  // namespace kovrix::test
