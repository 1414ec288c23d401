#include "support/content_endpoint.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include <httplib.h>

#include "base/json.hpp"

namespace kovrix::test {
namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view kFeedFolder = "codex-plugin-content";

Json read_json(const stdfs::path& file) {
  auto parsed = parse_json(read_text(file));
  if (!parsed) throw std::runtime_error(file.string() + ": " + parsed.error().message);
  return std::move(*parsed);
}

void run_tool(const std::vector<std::string>& argv) {
  const auto run = run_process(argv);
  if (run.exit_code != 0) {
    throw std::runtime_error(argv.front() + " exited with " + std::to_string(run.exit_code) + ": " +
                             run.err);
  }
}

// The file every server started here serves, with a text unique to its endpoint: another
// server on the same port (another test run on this machine) answers, but not with this.
constexpr std::string_view kProbeUri = "/endpoint-probe";

// A full handshake, the certificate checked against the test CA for 127.0.0.1, as the
// installer will do it, and the probe answered with this endpoint's text.
bool probe_answers(const std::string& probe_text) {
  httplib::SSLClient client("127.0.0.1", loopback_port());
  client.set_ca_cert_path((endpoint_dir() / "keys" / "ca.pem").c_str());
  client.enable_server_certificate_verification(true);
  client.set_connection_timeout(1, 0);
  client.set_read_timeout(1, 0);
  const auto answer = client.Get(std::string(kProbeUri));
  return answer && answer->status == 200 && answer->body == probe_text;
}

bool answers_over_tls(const std::string& probe_text) {
  // A server that goes away mid-handshake (another run's, shutting down) must not end the test
  // with SIGPIPE. Only for the probe: the installer and nginx keep the default action.
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previous);
  const bool answered = probe_answers(probe_text);
  ::sigaction(SIGPIPE, &previous, nullptr);
  return answered;
}

std::string error_log_of(const stdfs::path& work) {
  std::error_code ec;
  return stdfs::exists(work / "error.log", ec) ? read_text(work / "error.log") : "";
}

}  // namespace

ContentEndpoint::~ContentEndpoint() {
  stop();
}

std::string ContentEndpoint::origin() {
  return "https://127.0.0.1:" + std::to_string(loopback_port());
}

void ContentEndpoint::start() {
  if (server_ > 0) return;
  const stdfs::path work = dir_.path() / "server";
  stdfs::create_directories(work);
  const std::string probe_text = dir_.path().string();
  write_text(webroot() / kProbeUri.substr(1), probe_text);
  // The port is fixed and other test runs on this machine may hold it for a while: wait for it
  // (bounded) rather than fail at once.
  for (int attempt = 0; attempt < 300; ++attempt) {
    if (spawn_and_wait(work, probe_text)) return;
    ::sleep(1);
  }
  throw std::runtime_error("the port stayed taken: " + error_log_of(work));
}

// Starts the server and waits until it answers; false when it exits because the port is taken.
bool ContentEndpoint::spawn_and_wait(const stdfs::path& work, const std::string& probe_text) {
  const std::string serve = (endpoint_dir() / "serve").string();
  const std::string root = webroot().string();
  const std::string port = std::to_string(loopback_port());
  const std::string output = (work / "serve.out").string();
  stdfs::remove(work / "error.log");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // nginx must not outlive a test process that dies without running destructors.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::execl(serve.c_str(), serve.c_str(), root.c_str(), port.c_str(), work.c_str(), nullptr);
    ::_exit(127);
  }
  server_ = pid;
  for (int wait = 0; wait < 600; ++wait) {
    int status = 0;
    if (::waitpid(server_, &status, WNOHANG) == server_) {
      server_ = -1;
      const std::string log = read_text(output) + error_log_of(work);
      if (log.find("Address already in use") != std::string::npos) return false;
      throw std::runtime_error("the content server exited: " + log);
    }
    if (answers_over_tls(probe_text)) return true;
    ::usleep(50000);
  }
  stop();
  throw std::runtime_error("the content server never answered over TLS: " + error_log_of(work));
}

void ContentEndpoint::stop() {
  if (server_ <= 0) return;
  ::kill(server_, SIGTERM);
  int status = 0;
  ::waitpid(server_, &status, 0);
  server_ = -1;
}

stdfs::path ContentEndpoint::make_bundle(const std::string& version,
                                         const std::map<std::string, std::string>& content) {
  const std::string n = std::to_string(++bundles_);
  const stdfs::path plugin = dir_.path() / ("plugin-" + n);
  const stdfs::path bundle = dir_.path() / ("bundle-" + n);
  stdfs::copy(source_dir() / "plugin", plugin, stdfs::copy_options::recursive);
  const stdfs::path source_file = plugin / "bundle-source.json";
  Json source = read_json(source_file);
  source["plugin_version"] = version;
  write_text(source_file, to_pretty_json(source));
  for (const auto& [path, bytes] : content) write_text(plugin / path, bytes);
  run_tool({(bin_dir() / "kovrix-bundle").string(), "build", plugin.string(), bundle.string()});
  return bundle;
}

PublishedRelease ContentEndpoint::publish(const stdfs::path& bundle,
                                          const std::string& min_installer_version) {
  const stdfs::path feed = webroot() / kFeedFolder;
  stdfs::remove_all(feed);
  run_tool({(bin_dir() / "kovrix-release").string(), "content", "--bundle", bundle.string(),
            "--key", (endpoint_dir() / "keys" / "content-signing.pem").string(), "--out",
            feed.string(), "--origin", origin(), "--published-at", "2026-12-01T09:30:00+00:00",
            "--min-installer-version", min_installer_version});
  const Json release = read_json(feed / "latest.json");
  const Json& archive = release.at("bundle");
  const std::string name = archive.at("filename").get<std::string>();
  return PublishedRelease{
      .plugin_version = release.at("plugin").at("version").get<std::string>(),
      .sha256 = archive.at("sha256").get<std::string>(),
      .size = archive.at("size").get<std::uint64_t>(),
      .archive_uri = "/" + std::string(kFeedFolder) + "/" + name,
      .archive_file = feed / name,
  };
}

int ContentEndpoint::requests(std::string_view uri) const {
  std::ifstream log(dir_.path() / "server" / "access.log");
  int count = 0;
  std::string line;
  // Each line: "<status> <bytes sent> <uri>".
  while (std::getline(log, line)) {
    std::istringstream fields(line);
    std::string status, bytes, logged;
    if (fields >> status >> bytes >> logged && logged == uri) ++count;
  }
  return count;
}

RefusingPort::RefusingPort() {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(loopback_port()));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int attempt = 0; attempt < 300; ++attempt) {
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket_ < 0) throw std::runtime_error("socket failed");
    // The stopped server's connections linger in TIME_WAIT for a minute; they do not keep a
    // socket that never listens from taking the port.
    const int reuse = 1;
    ::setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    if (::bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return;
    ::close(socket_);
    socket_ = -1;
    ::sleep(1);
  }
  throw std::runtime_error("the port stayed taken");
}

RefusingPort::~RefusingPort() {
  if (socket_ >= 0) ::close(socket_);
}

void change_one_byte(const stdfs::path& file, std::uint64_t offset) {
  std::string bytes = read_text(file);
  if (offset >= bytes.size()) throw std::runtime_error("offset past the end of " + file.string());
  bytes[offset] = static_cast<char>(~bytes[offset]);
  write_text(file, bytes);
}

void truncate_file(const stdfs::path& file, std::uint64_t size) {
  if (size >= stdfs::file_size(file))
    throw std::runtime_error("not a truncation: " + file.string());
  stdfs::resize_file(file, size);
}

}  // namespace kovrix::test
