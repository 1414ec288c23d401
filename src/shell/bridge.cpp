/*
 * Takes a page call from JSON text to an answer: the message is checked, the resolver turns it
 * into a runnable call or a refusal, and the call runs either inside dispatch or on a detached
 * worker thread. The workers and their queue sit in shared state guarded by one mutex, which lets
 * a worker outlive the dispatcher. Answers from workers go through the post function, while the
 * others are given before dispatch returns.
 */
#include "shell/bridge.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace kovrix::shell {
namespace {

constexpr int kBackgroundThreads = 4;

// The message is {name: string, args: object}; anything else is refused like a bad call.
std::expected<std::pair<std::string, Json>, std::string> read_message(std::string_view message) {
  auto parsed = parse_json(message);
  if (!parsed) return std::unexpected("malformed bridge call: not JSON");
  if (!parsed->is_object() || !parsed->contains("name") || !(*parsed)["name"].is_string()) {
    return std::unexpected("malformed bridge call: no command name");
  }
  // A missing args counts as an empty object, while an explicit null or an array is refused below.
  Json args = parsed->contains("args") ? (*parsed)["args"] : Json::object();
  if (!args.is_object()) return std::unexpected("malformed bridge call: args is not an object");
  return std::pair{(*parsed)["name"].get<std::string>(), std::move(args)};
}

BridgeAnswer answer_of(std::string name, const Result<Json>& outcome) {
  if (!outcome) {
    return {BridgeAnswer::Kind::rejected, std::move(name),
            to_compact_json(to_json(outcome.error()))};
  }
  return {BridgeAnswer::Kind::resolved, std::move(name), to_compact_json(*outcome)};
}

}  // namespace

// Threads are started as calls need them, up to the limit, and are left to finish on their own
// when the dispatcher goes: they share this state, not the dispatcher.
struct BridgeDispatcher::Workers {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> queue;
  int threads = 0;
  int idle = 0;
  bool stopping = false;

  static void push(const std::shared_ptr<Workers>& self, std::function<void()> task) {
    const std::lock_guard lock(self->mutex);
    self->queue.push_back(std::move(task));
    if (self->idle == 0 && self->threads < kBackgroundThreads) {
      ++self->threads;
      std::thread([self] { self->work(); }).detach();
    }
    self->wake.notify_one();
  }

  void work() {
    std::unique_lock lock(mutex);
    while (true) {
      ++idle;
      // The condition is checked before sleeping, so a task queued before this thread got here is
      // not missed.
      wake.wait(lock, [this] { return stopping || !queue.empty(); });
      --idle;
      // Stopping wins over a non-empty queue: tasks not yet started are dropped.
      if (stopping) return;
      auto task = std::move(queue.front());
      queue.pop_front();
      // The lock is released while the task runs, so that other workers and push() on the UI
      // thread are not held up.
      lock.unlock();
      task();
      lock.lock();
    }
  }
};

BridgeDispatcher::BridgeDispatcher(CallResolver resolve, PostToUi post)
    : resolve_(std::move(resolve)), post_(std::move(post)), workers_(std::make_shared<Workers>()) {}

BridgeDispatcher::~BridgeDispatcher() {
  const std::lock_guard lock(workers_->mutex);
  workers_->stopping = true;
  workers_->wake.notify_all();
}

void BridgeDispatcher::dispatch(std::string_view message, Reply reply) {
  auto request = read_message(message);
  // The parsed args die with this call, so a resolver must copy what a background run will need.
  auto call = request ? resolve_(request->first, request->second)
                      : std::expected<BridgeCall, std::string>(std::unexpected(request.error()));
  if (!call) {
    reply({BridgeAnswer::Kind::refused, request ? request->first : std::string(), call.error()});
    return;
  }
  if (call->thread == app::CommandThread::ui) {
    reply(answer_of(std::move(request->first), call->run()));
    return;
  }
  // The task holds copies or moved values, never `this`, because it may still be running after the
  // dispatcher is gone.
  Workers::push(workers_, [post = post_, name = std::move(request->first),
                           run = std::move(call->run), reply = std::move(reply)]() mutable {
    auto answer = answer_of(std::move(name), run());
    // Always queued, never answered here: no engine may be touched from a worker.
    post([reply = std::move(reply), answer = std::move(answer)] { reply(answer); });
  });
}

}  // namespace kovrix::shell
