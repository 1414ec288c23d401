// A worker thread that runs work in the order it was posted. Proving a bundle passes over
// every byte twice, once for each file's own digest and once for the overall digest; with both
// passes (and the snapshot checks) on lanes of their own, the caller only checks and reads, and
// on two cores proving costs little more than one read and one hash of the files.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace kovrix::bundle {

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

}  // namespace kovrix::bundle
