// An HTTPS server on 127.0.0.1 that answers each path as the test last told it to, and tells
// the test which requests it answered. On Linux it runs in the test process (https_server.hpp);
// a Windows test under wine drives one in the native helper of the build machine
// (native/native_helper.cpp), so that the client under test meets a real TLS server there too.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kovrix::test {

// How one path is answered.
struct Reply {
  enum class Send {
    whole,    // the body with its length declared
    chunked,  // the body in chunks of `piece` bytes, no length declared
    stalled,  // the head (declaring `declared_length` if given) and the body, then nothing
  };
  int status = 200;
  std::string body;
  Send send = Send::whole;
  std::size_t piece = 0;
  std::optional<std::size_t> declared_length;
  std::string location;  // sent as Location when not empty

  static Reply whole(std::string body, int status = 200) {
    Reply r;
    r.status = status;
    r.body = std::move(body);
    return r;
  }
  static Reply chunked(std::string body, std::size_t piece) {
    Reply r = whole(std::move(body));
    r.send = Send::chunked;
    r.piece = piece;
    return r;
  }
  static Reply stalled(std::string first_bytes,
                       std::optional<std::size_t> declared_length = std::nullopt) {
    Reply r = whole(std::move(first_bytes));
    r.send = Send::stalled;
    r.declared_length = declared_length;
    return r;
  }
  static Reply redirect(std::string location, int status = 302) {
    Reply r = whole("", status);
    r.location = std::move(location);
    return r;
  }
};

class ScriptedServer {
 public:
  // Listening at once, with a fresh test root; every path answers 404 until told otherwise.
  ScriptedServer();
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  // From now on `path` (exactly, without a query) is answered with `reply`.
  void reply(const std::string& path, const Reply& reply);
  // How many requests for `path` were answered so far.
  int hits(const std::string& path) const;
  // The headers of the last request for `path`, but for the addresses the server adds.
  std::map<std::string, std::string> headers(const std::string& path) const;
  // Every request's target (path and query, as sent) in the order they came.
  std::vector<std::string> targets() const;

  int port() const;
  // "https://127.0.0.1:<port>" followed by `path`.
  std::string url(std::string_view path) const;
  // PEM of the test root that signed the server's certificate (valid for 127.0.0.1).
  const std::string& root_pem() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// A port on 127.0.0.1 that accepts connections and never says a word, for the life of the
// object; and one that nobody listens on.
class SilentPort {
 public:
  SilentPort();
  ~SilentPort();
  SilentPort(const SilentPort&) = delete;
  SilentPort& operator=(const SilentPort&) = delete;
  int port() const { return port_; }

  static int closed_port() { return SilentPort().port(); }

 private:
  int id_ = -1;  // the listening socket here, the helper's listener under wine
  int port_ = 0;
};

}  // namespace kovrix::test
