// What the Windows suites need of the build machine while they run under wine: HTTPS servers on
// 127.0.0.1 (scripted_server.hpp) and the minisign program (minisign_tool.hpp). wine starts a
// Linux program but cannot wait for it or read its exit status, so the tests reach these
// through this helper instead: a plain HTTP control server on 127.0.0.1 whose port it writes
// to a file. ctest starts it before the suites that use it and stops it after them.
//
// Usage: kovrix-test-native serve <port file>   (returns once the port file is written)
//        kovrix-test-native stop <port file>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "support/minisign_tool.hpp"
#include "support/scripted_server.hpp"

namespace {

using namespace kovrix::test;
using namespace std::chrono_literals;

// A helper whose suites were interrupted before the stop ends by itself after this long idle.
constexpr auto kIdleLimit = 10min;

class Helper {
 public:
  void routes(httplib::Server& s) {
    s.Post("/servers", [this](const httplib::Request&, httplib::Response& res) {
      auto server = std::make_unique<ScriptedServer>();
      const std::string head = std::to_string(server->port()) + "\n" + server->root_pem();
      res.set_content(std::to_string(add(servers_, std::move(server))) + "\n" + head, "text/plain");
    });
    s.Delete(R"(/servers/(\d+))", [this](const httplib::Request& req, httplib::Response&) {
      remove(servers_, req.matches[1]);
    });
    s.Put(R"(/servers/(\d+)/reply)", [this](const httplib::Request& req, httplib::Response& res) {
      Reply reply;
      reply.status = std::stoi(req.get_param_value("status"));
      reply.body = req.body;
      const std::string send = req.get_param_value("send");
      reply.send = send == "chunked"   ? Reply::Send::chunked
                   : send == "stalled" ? Reply::Send::stalled
                                       : Reply::Send::whole;
      if (req.has_param("piece")) reply.piece = std::stoul(req.get_param_value("piece"));
      if (req.has_param("declared"))
        reply.declared_length = std::stoul(req.get_param_value("declared"));
      reply.location = req.get_param_value("location");
      if (auto* server = find(servers_, req.matches[1], res))
        server->reply(req.get_param_value("path"), reply);
    });
    s.Get(R"(/servers/(\d+)/hits)", [this](const httplib::Request& req, httplib::Response& res) {
      if (auto* server = find(servers_, req.matches[1], res))
        res.set_content(std::to_string(server->hits(req.get_param_value("path"))), "text/plain");
    });
    s.Get(R"(/servers/(\d+)/headers)", [this](const httplib::Request& req, httplib::Response& res) {
      if (auto* server = find(servers_, req.matches[1], res)) {
        std::string lines;
        for (const auto& [name, value] : server->headers(req.get_param_value("path")))
          lines += name + ": " + value + "\n";
        res.set_content(lines, "text/plain");
      }
    });
    s.Get(R"(/servers/(\d+)/targets)", [this](const httplib::Request& req, httplib::Response& res) {
      if (auto* server = find(servers_, req.matches[1], res)) {
        std::string lines;
        for (const auto& target : server->targets()) lines += target + "\n";
        res.set_content(lines, "text/plain");
      }
    });
    s.Post("/listeners", [this](const httplib::Request&, httplib::Response& res) {
      auto port = std::make_unique<SilentPort>();
      const int number = port->port();
      res.set_content(
          std::to_string(add(listeners_, std::move(port))) + "\n" + std::to_string(number),
          "text/plain");
    });
    s.Delete(R"(/listeners/(\d+))", [this](const httplib::Request& req, httplib::Response&) {
      remove(listeners_, req.matches[1]);
    });
    s.Post("/minisign", [this](const httplib::Request&, httplib::Response& res) {
      auto key = std::make_unique<MinisignTool>();
      const std::string file = key->public_key_file();
      res.set_content(std::to_string(add(keys_, std::move(key))) + "\n" + file, "text/plain");
    });
    s.Delete(R"(/minisign/(\d+))", [this](const httplib::Request& req, httplib::Response&) {
      remove(keys_, req.matches[1]);
    });
    s.Post(R"(/minisign/(\d+)/sign)", [this](const httplib::Request& req, httplib::Response& res) {
      if (auto* key = find(keys_, req.matches[1], res)) {
        const auto form = req.get_param_value("form") == "legacy" ? MinisignTool::Form::legacy
                                                                  : MinisignTool::Form::prehashed;
        res.set_content(key->sign_bytes(req.body, form, req.get_param_value("comment")),
                        "text/plain");
      }
    });
  }

 private:
  template <class T>
  using Table = std::map<int, std::unique_ptr<T>>;

  template <class T>
  int add(Table<T>& table, std::unique_ptr<T> item) {
    const std::lock_guard lock(mutex_);
    table[++next_] = std::move(item);
    return next_;
  }
  template <class T>
  void remove(Table<T>& table, const std::string& id) {
    std::unique_ptr<T> gone;  // destroyed outside the lock: a server stops its threads
    const std::lock_guard lock(mutex_);
    if (auto found = table.find(std::stoi(id)); found != table.end()) {
      gone = std::move(found->second);
      table.erase(found);
    }
  }
  template <class T>
  T* find(Table<T>& table, const std::string& id, httplib::Response& res) {
    const std::lock_guard lock(mutex_);
    auto found = table.find(std::stoi(id));
    if (found != table.end()) return found->second.get();
    res.status = 404;
    return nullptr;
  }

  std::mutex mutex_;
  int next_ = 0;
  Table<ScriptedServer> servers_;
  Table<SilentPort> listeners_;
  Table<MinisignTool> keys_;
};

int serve(const std::filesystem::path& port_file) {
  Helper helper;
  httplib::Server control;
  std::atomic<std::chrono::steady_clock::time_point> last{std::chrono::steady_clock::now()};
  control.set_pre_routing_handler([&](const httplib::Request&, httplib::Response&) {
    last = std::chrono::steady_clock::now();
    return httplib::Server::HandlerResponse::Unhandled;
  });
  helper.routes(control);
  control.Post("/quit", [&](const httplib::Request&, httplib::Response&) {
    std::thread([&] { control.stop(); }).detach();
  });
  control.set_exception_handler(
      [](const httplib::Request&, httplib::Response& res, std::exception_ptr error) {
        res.status = 500;
        try {
          std::rethrow_exception(error);
        } catch (const std::exception& e) {
          res.set_content(e.what(), "text/plain");
        }
      });
  const int port = control.bind_to_any_port("127.0.0.1");
  if (port <= 0) return 1;
  // Ends with the process, which ends when the server stops.
  std::thread([&] {
    while (std::chrono::steady_clock::now() - last.load() < kIdleLimit)
      std::this_thread::sleep_for(1s);
    control.stop();
  }).detach();
  // Written whole under another name first: a reader never sees half a number.
  const auto part = port_file.string() + ".part";
  std::ofstream(part) << port << "\n";
  std::filesystem::rename(part, port_file);
  control.listen_after_bind();
  // Unless a later helper has written its own port there meanwhile.
  int written = 0;
  if (std::ifstream(port_file) >> written && written == port) std::filesystem::remove(port_file);
  return 0;
}

// Detaches a serving child from ctest (which waits for every holder of the test's output) and
// returns once the child has written its port file.
int start(const std::filesystem::path& port_file) {
  std::filesystem::create_directories(port_file.parent_path());
  std::filesystem::remove(port_file);
  const pid_t child = ::fork();
  if (child < 0) return 1;
  if (child == 0) {
    ::setsid();
    const int null = ::open("/dev/null", O_RDWR);
    const int log =
        ::open((port_file.string() + ".log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(null, 0);
    ::dup2(log, 1);
    ::dup2(log, 2);
    ::signal(SIGPIPE, SIG_IGN);
    ::_exit(serve(port_file));
  }
  for (int wait = 0; wait < 600; ++wait) {
    if (std::filesystem::exists(port_file)) return 0;
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child) break;
    std::this_thread::sleep_for(50ms);
  }
  std::cerr << "the native helper did not start; see " << port_file.string() << ".log\n";
  return 1;
}

int stop(const std::filesystem::path& port_file) {
  std::ifstream in(port_file);
  int port = 0;
  if (!(in >> port)) return 0;  // not running
  httplib::Client client("127.0.0.1", port);
  client.Post("/quit");
  for (int wait = 0; wait < 100 && std::filesystem::exists(port_file); ++wait)
    std::this_thread::sleep_for(50ms);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "serve") return start(argv[2]);
  if (argc == 3 && std::string(argv[1]) == "stop") return stop(argv[2]);
  std::cerr << "usage: kovrix-test-native serve|stop <port file>\n";
  return 2;
}
