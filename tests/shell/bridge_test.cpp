/*
 * Feeds JSON messages to BridgeDispatcher and checks the kind and text of every answer, with a
 * small resolver standing in for the real commands. A call marked ui is answered before dispatch
 * returns. A background call runs on another thread and its answer is posted to the test's queue,
 * so the test has to drain the queue before it can see that answer.
 */
#include "shell/bridge.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace kovrix::shell {
namespace {

// The engine's UI queue: tasks are posted from any thread and run only when the test drains it
// on its own thread, as an engine's main loop would.
class UiQueue {
 public:
  // The returned function keeps a pointer to this queue, so the queue must outlive whatever posts
  // through it. The tests declare it before the dispatcher, which is therefore destroyed first.
  PostToUi poster() {
    return [this](std::function<void()> task) {
      const std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
      posted_.notify_all();
    };
  }
  // Runs what is queued, waiting up to a few seconds for at least `count` tasks.
  void drain(std::size_t count) {
    std::unique_lock lock(mutex_);
    // A timeout is not reported here: what has arrived still runs, and the caller's check on the
    // number of answers then fails instead of the test hanging.
    posted_.wait_for(lock, std::chrono::seconds(10), [&] { return tasks_.size() >= count; });
    // The tasks are taken out and the lock released before they run, because a task that posts
    // again would otherwise block on the mutex its own thread holds. Such a task waits for the
    // next drain.
    auto tasks = std::move(tasks_);
    lock.unlock();
    for (auto& task : tasks) task();
  }

 private:
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> tasks_;
};

// The background call writes its thread id through ran_on, so the pointer must stay valid until
// that call ends. The queue's mutex puts the write before the test's read after drain.
CallResolver resolver(std::thread::id* ran_on) {
  return [ran_on](std::string_view name, const Json&) -> std::expected<BridgeCall, std::string> {
    if (name == "ui") return BridgeCall{app::CommandThread::ui, [] { return Result<Json>(1); }};
    if (name == "fails") {
      return BridgeCall{app::CommandThread::ui,
                        []() -> Result<Json> { return fail("io_error", "Ошибка"); }};
    }
    if (name == "background") {
      return BridgeCall{app::CommandThread::background, [ran_on]() -> Result<Json> {
                          *ran_on = std::this_thread::get_id();
                          return Json{{"done", true}};
                        }};
    }
    return std::unexpected("unknown command \"" + std::string(name) + "\"");
  };
}

TEST(BridgeDispatcherTest, AnswersEachKindOfCallOnceAndBackgroundAnswersOnlyThroughTheUiQueue) {
  UiQueue queue;
  std::thread::id worker;
  BridgeDispatcher dispatcher(resolver(&worker), queue.poster());
  std::vector<BridgeAnswer> answers;
  const auto keep = [&](const BridgeAnswer& answer) { answers.push_back(answer); };

  dispatcher.dispatch(R"({"name":"ui","args":{}})", keep);
  dispatcher.dispatch(R"({"name":"fails"})", keep);
  dispatcher.dispatch(R"({"name":"other","args":{}})", keep);
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0].kind, BridgeAnswer::Kind::resolved);
  EXPECT_EQ(answers[0].text, "1");
  EXPECT_EQ(answers[1].kind, BridgeAnswer::Kind::rejected);
  // A command's failure arrives as a JSON object with an empty details list, while the refusal
  // below is plain text.
  EXPECT_EQ(answers[1].text, R"({"code":"io_error","message":"Ошибка","details":[]})");
  EXPECT_EQ(answers[2].kind, BridgeAnswer::Kind::refused);
  EXPECT_EQ(answers[2].text, R"(unknown command "other")");

  dispatcher.dispatch(R"({"name":"background","args":{}})", keep);
  // This holds even if the worker has already finished, since its answer is only a queued task.
  // That is also why the answers vector needs no lock.
  EXPECT_EQ(answers.size(), 3u) << "a background answer came before the UI queue ran";
  queue.drain(1);
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(answers[3].kind, BridgeAnswer::Kind::resolved);
  EXPECT_EQ(answers[3].name, "background");
  EXPECT_EQ(answers[3].text, R"({"done":true})");
  EXPECT_NE(worker, std::this_thread::get_id());
}

TEST(BridgeDispatcherTest, RefusesMessagesThatAreNotACall) {
  // A repeated key counts as not JSON. Leaving args out is accepted, as the "fails" call in the
  // test above shows.
  const struct {
    const char* message;
    const char* reason;
  } cases[] = {
      {"not json", "malformed bridge call: not JSON"},
      {R"({"name":"ui","name":"ui"})", "malformed bridge call: not JSON"},
      {"[]", "malformed bridge call: no command name"},
      {R"({"args":{}})", "malformed bridge call: no command name"},
      {R"({"name":7})", "malformed bridge call: no command name"},
      {R"({"name":"ui","args":[]})", "malformed bridge call: args is not an object"},
  };
  UiQueue queue;
  std::thread::id worker;
  BridgeDispatcher dispatcher(resolver(&worker), queue.poster());
  for (const auto& c : cases) {
    std::vector<BridgeAnswer> answers;
    // The queue is never drained here, so a refusal has to arrive within dispatch itself.
    dispatcher.dispatch(c.message, [&](const BridgeAnswer& answer) { answers.push_back(answer); });
    ASSERT_EQ(answers.size(), 1u) << c.message;
    EXPECT_EQ(answers[0].kind, BridgeAnswer::Kind::refused) << c.message;
    EXPECT_EQ(answers[0].text, c.reason) << c.message;
  }
}

}  // namespace
}  // namespace kovrix::shell
