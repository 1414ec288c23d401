// The in-process ScriptedServer, over the httplib fixture server; the native helper serves
// Windows tests with this same code.
#include "support/scripted_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <stdexcept>

#include "support/https_server.hpp"

namespace kovrix::test {

// What the test thread and the server's handlers share. The mutex guards the replies and the
// request records; the server is set once, in the constructor.
struct ScriptedServer::Impl {
  mutable std::mutex mutex;
  std::map<std::string, Reply> replies;
  std::map<std::string, int> hits;
  std::map<std::string, std::map<std::string, std::string>> headers;
  std::vector<std::string> targets;
  // Last: stops before the state its handlers use goes away.
  std::unique_ptr<HttpsTestServer> server;

  // Records the request, then sends the reply scripted for its path. A path without a script gets
  // an empty 404 but is still counted.
  void answer(const httplib::Request& req, httplib::Response& res) {
    Reply reply = Reply::whole("", 404);
    {
      // Held only while recording and copying the reply, so sending a slow or stalled body never
      // blocks other requests or the test's own calls.
      const std::lock_guard lock(mutex);
      ++hits[req.path];
      // Hits, headers and replies go by the path alone, while the target keeps the query: "/a?x=1"
      // counts as a hit on "/a".
      targets.push_back(req.target);
      auto& seen = headers[req.path];
      // Only the latest request's headers are kept for a path.
      seen.clear();
      for (const auto& [name, value] : req.headers) {
        // httplib adds these entries for the connection's addresses and ports; the client did not
        // send them.
        if (!name.starts_with("REMOTE_") && !name.starts_with("LOCAL_")) seen[name] = value;
      }
      if (auto found = replies.find(req.path); found != replies.end()) reply = found->second;
    }
    res.status = reply.status;
    if (!reply.location.empty()) res.set_header("Location", reply.location);
    switch (reply.send) {
      case Reply::Send::whole:
        if (!reply.body.empty()) HttpsTestServer::serve_body(res, reply.body);
        break;
      case Reply::Send::chunked:
        HttpsTestServer::serve_chunked(res, reply.body, reply.piece);
        break;
      case Reply::Send::stalled:
        server->serve_stalled(res, reply.body, reply.declared_length);
        break;
    }
  }
};

ScriptedServer::ScriptedServer() : impl_(std::make_unique<Impl>()) {
  impl_->server = std::make_unique<HttpsTestServer>([this](httplib::Server& s) {
    // The pattern matches every path, so replies can be added or changed while the server runs,
    // without new routes.
    s.Get(".*",
          [this](const httplib::Request& req, httplib::Response& res) { impl_->answer(req, res); });
  });
}

ScriptedServer::~ScriptedServer() = default;

void ScriptedServer::reply(const std::string& path, const Reply& reply) {
  const std::lock_guard lock(impl_->mutex);
  // Replaces an earlier reply for the path; a request already being answered keeps its own copy.
  impl_->replies[path] = reply;
}

int ScriptedServer::hits(const std::string& path) const {
  const std::lock_guard lock(impl_->mutex);
  const auto found = impl_->hits.find(path);
  return found == impl_->hits.end() ? 0 : found->second;
}

std::map<std::string, std::string> ScriptedServer::headers(const std::string& path) const {
  const std::lock_guard lock(impl_->mutex);
  const auto found = impl_->headers.find(path);
  return found == impl_->headers.end() ? std::map<std::string, std::string>{} : found->second;
}

// Returned by value, as a handler may append to the list once the lock is released.
std::vector<std::string> ScriptedServer::targets() const {
  const std::lock_guard lock(impl_->mutex);
  return impl_->targets;
}

int ScriptedServer::port() const {
  return impl_->server->port();
}

std::string ScriptedServer::url(std::string_view path) const {
  return impl_->server->url(path);
}

const std::string& ScriptedServer::root_pem() const {
  return impl_->server->root_pem();
}

// Listens on a loopback port but never accepts: the system completes a client's connection by
// itself, and the client then waits for bytes that do not come.
SilentPort::SilentPort() : id_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof addr;
  // The port was left at zero, so bind picks a free one and getsockname writes it back into addr.
  // The order matters, and the first failing step ends the chain.
  if (id_ < 0 || ::bind(id_, reinterpret_cast<sockaddr*>(&addr), size) != 0 ||
      ::listen(id_, 4) != 0 || ::getsockname(id_, reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
    throw std::runtime_error("listener setup failed");
  }
  port_ = ntohs(addr.sin_port);
}

SilentPort::~SilentPort() {
  ::close(id_);
}

}  // namespace kovrix::test
