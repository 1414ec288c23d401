#include "support/https_server.hpp"

#include <chrono>
#include <stdexcept>

namespace kovrix::test {
namespace {

// Arguments go to the program as a list, without a shell, so paths need no quoting. A failure
// throws with the tool's error output.
void openssl(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"/usr/bin/openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto result = run_process(argv);
  if (result.exit_code != 0) throw std::runtime_error("openssl failed: " + result.err);
}

// A fresh root and a server certificate for 127.0.0.1 signed by it, in `dir`.
void make_certificates(const std::filesystem::path& dir) {
  const auto p = [&](const char* name) { return (dir / name).string(); };
  // With -x509 the request signs itself, which makes it the root; -nodes leaves the key without a
  // passphrase, so nothing prompts for one.
  openssl({"req",
           "-x509",
           "-new",
           "-newkey",
           "ec",
           "-pkeyopt",
           "ec_paramgen_curve:prime256v1",
           "-nodes",
           "-keyout",
           p("root.key"),
           "-out",
           p("root.pem"),
           "-days",
           "2",
           "-subj",
           "/CN=Kovrix Test Root",
           "-addext",
           "basicConstraints=critical,CA:TRUE",
           "-addext",
           "keyUsage=critical,keyCertSign,cRLSign"});
  openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
           "-keyout", p("server.key"), "-out", p("server.csr"), "-subj", "/CN=127.0.0.1"});
  // Clients match an address against the IP entry of subjectAltName, so the common name alone
  // would not do. The extensions go in when the root signs, through -extfile.
  write_text(dir / "server.ext",
             "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
             "extendedKeyUsage=serverAuth\n");
  openssl({"x509", "-req", "-in", p("server.csr"), "-CA", p("root.pem"), "-CAkey", p("root.key"),
           "-CAcreateserial", "-out", p("server.pem"), "-days", "2", "-extfile", p("server.ext")});
}

}  // namespace

HttpsTestServer::HttpsTestServer(const std::function<void(httplib::Server&)>& routes) {
  make_certificates(dir_.path());
  root_pem_ = read_text(dir_.path() / "root.pem");
  server_ = std::make_unique<httplib::SSLServer>((dir_.path() / "server.pem").c_str(),
                                                 (dir_.path() / "server.key").c_str());
  if (!server_->is_valid()) throw std::runtime_error("TLS server setup failed");
  // One request per connection, so that stopping never waits for an idle keep-alive.
  server_->set_keep_alive_max_count(1);
  // Routes are added before the port is bound, so no request can arrive ahead of its handler.
  routes(*server_);
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind 127.0.0.1");
  // listen_after_bind blocks until the server stops, hence the thread. Waiting until it runs means
  // that a finished constructor leaves a server that answers, and that stop() in the destructor
  // meets one that is running.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The flag must be set first: a stalled response leaves its loop only when it sees it, and join
// would otherwise wait for that response forever.
HttpsTestServer::~HttpsTestServer() {
  *stopping_ = true;
  server_->stop();
  thread_.join();
}

// The path is appended as it stands, so it must begin with a slash.
std::string HttpsTestServer::url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void HttpsTestServer::serve_body(httplib::Response& res, std::string body) {
  res.set_content(std::move(body), "application/octet-stream");
}

// The library calls the provider repeatedly after this function has returned, so body and offset
// live in shared pointers. Ten bytes with a piece of 4 go out as 4, 4 and 2, and a fourth call
// ends the body. The piece must be above zero, or the offset would never advance.
void HttpsTestServer::serve_chunked(httplib::Response& res, std::string body, std::size_t piece) {
  auto shared = std::make_shared<std::string>(std::move(body));
  auto offset = std::make_shared<std::size_t>(0);
  res.set_chunked_content_provider(
      "application/octet-stream", [shared, offset, piece](std::size_t, httplib::DataSink& sink) {
        if (*offset >= shared->size()) {
          sink.done();
          return true;
        }
        const std::size_t n = std::min(piece, shared->size() - *offset);
        sink.write(shared->data() + *offset, n);
        *offset += n;
        return true;
      });
}

void HttpsTestServer::serve_stalled(httplib::Response& res, std::string first_bytes,
                                    std::optional<std::size_t> declared_length) const {
  // Sends the first bytes, then holds the connection until the server is being destroyed.
  // Returning false breaks the response off, so the client never gets a complete body.
  auto stall = [stopping = stopping_, first = std::move(first_bytes)](httplib::DataSink& sink) {
    if (!first.empty()) sink.write(first.data(), first.size());
    while (!*stopping) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return false;
  };
  // With a declared length of 100 and 3 first bytes, the client waits for 97 more; without one, it
  // waits for a next chunk.
  if (declared_length) {
    res.set_content_provider(
        *declared_length, "application/octet-stream",
        [stall](std::size_t, std::size_t, httplib::DataSink& sink) { return stall(sink); });
  } else {
    res.set_chunked_content_provider(
        "application/octet-stream",
        [stall](std::size_t, httplib::DataSink& sink) { return stall(sink); });
  }
}

}  // namespace kovrix::test
