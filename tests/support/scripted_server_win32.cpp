// The ScriptedServer of a Windows test: one in the native helper, driven over its control port.
#include <stdexcept>

#include "support/native_helper.hpp"
#include "support/scripted_server.hpp"

namespace kovrix::test {

struct ScriptedServer::Impl {
  std::string id;
  int port = 0;
  std::string root_pem;
  std::string target(std::string_view what, const std::string& path) const {
    return "/servers/" + id + "/" + std::string(what) + "?path=" + native::escaped(path);
  }
};

ScriptedServer::ScriptedServer() : impl_(std::make_unique<Impl>()) {
  const auto answer = native::lines(native::call("POST", "/servers"), 2);
  impl_->id = answer[0];
  impl_->port = std::stoi(answer[1]);
  impl_->root_pem = answer[2];
}

ScriptedServer::~ScriptedServer() {
  try {
    native::call("DELETE", "/servers/" + impl_->id);
  } catch (const std::exception&) {
    // The helper's own end stops it at the latest.
  }
}

void ScriptedServer::reply(const std::string& path, const Reply& reply) {
  static constexpr const char* kSend[] = {"whole", "chunked", "stalled"};
  std::string target = impl_->target("reply", path) + "&status=" + std::to_string(reply.status) +
                       "&send=" + kSend[static_cast<int>(reply.send)] +
                       "&piece=" + std::to_string(reply.piece) +
                       "&location=" + native::escaped(reply.location);
  if (reply.declared_length) target += "&declared=" + std::to_string(*reply.declared_length);
  native::call("PUT", target, reply.body);
}

int ScriptedServer::hits(const std::string& path) const {
  return std::stoi(native::call("GET", impl_->target("hits", path)));
}

std::map<std::string, std::string> ScriptedServer::headers(const std::string& path) const {
  std::map<std::string, std::string> headers;
  for (const auto& line : native::each_line(native::call("GET", impl_->target("headers", path)))) {
    const std::size_t colon = line.find(": ");
    if (colon != std::string::npos) headers[line.substr(0, colon)] = line.substr(colon + 2);
  }
  return headers;
}

std::vector<std::string> ScriptedServer::targets() const {
  return native::each_line(native::call("GET", "/servers/" + impl_->id + "/targets"));
}

int ScriptedServer::port() const {
  return impl_->port;
}

std::string ScriptedServer::url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(impl_->port) + std::string(path);
}

const std::string& ScriptedServer::root_pem() const {
  return impl_->root_pem;
}

SilentPort::SilentPort() {
  const auto answer = native::lines(native::call("POST", "/listeners"), 1);
  id_ = std::stoi(answer[0]);
  port_ = std::stoi(answer[1]);
}

SilentPort::~SilentPort() {
  try {
    native::call("DELETE", "/listeners/" + std::to_string(id_));
  } catch (const std::exception&) {
  }
}

}  // namespace kovrix::test
