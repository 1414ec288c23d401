// A worker thread that runs work in the order it was posted: hashing moves off the thread that
// reads (or writes) the files, so on two cores a pass over a bundle costs little more than its
// reads. Proving a bundle hashes every byte twice, each file's own digest and the overall one,
// each on a lane of its own.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace kovrix {

class HashLane {
 public:
  // Without a thread (the system refused one) work runs on the caller's thread at post().
  HashLane();
  // Drops work not yet started and waits for the running one: whatever the work refers to
  // must outlive the lane.
  ~HashLane();
  HashLane(const HashLane&) = delete;
  HashLane& operator=(const HashLane&) = delete;

  // Runs `work` after everything posted before it. `weight` (bytes the work holds on to) bounds
  // what is queued: post() waits while too much is, so memory stays bounded.
  void post(std::function<void()> work, std::uint64_t weight);
  // Returns once everything posted so far has run; what it wrote is then visible to the caller.
  void drain();

 private:
  struct Item {
    std::function<void()> work;
    std::uint64_t weight = 0;
  };

  void run();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Item> queue_;
  std::uint64_t queued_weight_ = 0;
  bool running_ = false;  // an item taken off the queue has not finished yet
  bool stopping_ = false;
  std::thread worker_;
};

// Runs work(0) ... work(count - 1) on the calling thread and a few lanes at once, each taking
// the next index as it finishes one; returns when all have run. For work that reads and hashes
// files: one index per file, no order among them, each writing only its own result.
void run_on_lanes(std::size_t count, const std::function<void(std::size_t)>& work);

}  // namespace kovrix
