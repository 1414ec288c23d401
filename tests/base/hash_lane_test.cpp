#include "base/hash_lane.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace kovrix {
namespace {

TEST(HashLaneTest, RunsWorkInPostedOrderOffTheCallersThreadAndDrainShowsItsWrites) {
  std::vector<int> seen;  // written by the lane only, read after drain()
  std::vector<std::thread::id> threads;
  HashLane lane;
  for (int n = 0; n < 500; ++n)
    lane.post(
        [&seen, &threads, n] {
          seen.push_back(n);
          threads.push_back(std::this_thread::get_id());
        },
        1);
  lane.drain();
  ASSERT_EQ(seen.size(), 500u);
  for (int n = 0; n < 500; ++n) EXPECT_EQ(seen[n], n);
  for (const auto id : threads) EXPECT_NE(id, std::this_thread::get_id());

  // A lane drained once takes more work, and drain() waits for the running item too.
  std::promise<void> release;
  auto released = release.get_future().share();
  bool finished = false;
  lane.post(
      [released, &finished] {
        released.wait();
        finished = true;
      },
      0);
  std::thread releaser([&release] { release.set_value(); });
  lane.drain();
  releaser.join();
  EXPECT_TRUE(finished);
}

TEST(HashLaneTest, WorkHeavierThanTheQueueBoundStillRunsEveryItemOnce) {
  // Each item alone exceeds what may be queued; post() waits for the queue to empty, never for
  // a weight that can never drain.
  constexpr std::uint64_t kHeavy = std::uint64_t{1} << 40;
  int runs = 0;
  HashLane lane;
  for (int n = 0; n < 20; ++n) lane.post([&runs] { ++runs; }, kHeavy);
  lane.drain();
  EXPECT_EQ(runs, 20);
}

TEST(HashLaneTest, DestructionWaitsForTheItemThatIsRunning) {
  auto started = std::make_shared<std::promise<void>>();
  std::promise<void> release;
  auto released = release.get_future().share();
  bool finished = false;
  std::thread releaser;
  {
    HashLane lane;
    lane.post(
        [started, released, &finished] {
          started->set_value();
          released.wait();
          finished = true;
        },
        0);
    started->get_future().wait();
    // Most likely released while the destructor below already waits.
    releaser = std::thread([&release] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      release.set_value();
    });
  }
  EXPECT_TRUE(finished);
  releaser.join();
}

}  // namespace
}  // namespace kovrix
