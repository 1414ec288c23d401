#include "base/hash_lane.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

namespace kovrix {
namespace {

// Files are read in batches of about a MiB; the bound matters only when a lane is starved of a
// core.
constexpr std::uint64_t kMaxQueuedWeight = 64u << 20;

// Reading and hashing files wants a thread per core; past a few, the disk is the bound.
constexpr unsigned kMostLanes = 4;

}  // namespace

void run_on_lanes(std::size_t count, const std::function<void(std::size_t)>& work) {
  std::atomic<std::size_t> next = 0;
  const auto take = [&] {
    for (std::size_t index; (index = next.fetch_add(1)) < count;) work(index);
  };
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t helpers = std::min<std::size_t>({cores, kMostLanes, count}) - (count > 0);
  std::vector<std::unique_ptr<HashLane>> lanes;
  for (std::size_t n = 0; n < helpers; ++n) {
    lanes.push_back(std::make_unique<HashLane>());
    lanes.back()->post(take, 0);
  }
  take();
  for (auto& lane : lanes) lane->drain();
}

HashLane::HashLane() {
  try {
    worker_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // No thread: post() runs the work inline.
  }
}

HashLane::~HashLane() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  changed_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void HashLane::post(std::function<void()> work, std::uint64_t weight) {
  if (!worker_.joinable()) {
    work();
    return;
  }
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return queue_.empty() || queued_weight_ < kMaxQueuedWeight; });
    queued_weight_ += weight;
    queue_.push_back(Item{std::move(work), weight});
  }
  changed_.notify_all();
}

void HashLane::drain() {
  if (!worker_.joinable()) return;
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return queue_.empty() && !running_; });
}

void HashLane::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    Item item = std::move(queue_.front());
    queue_.pop_front();
    running_ = true;
    lock.unlock();
    item.work();
    item.work = nullptr;  // release what it held before the queue shrinks
    lock.lock();
    running_ = false;
    queued_weight_ -= item.weight;
    changed_.notify_all();
  }
}

}  // namespace kovrix
