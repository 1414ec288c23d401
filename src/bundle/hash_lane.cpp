#include "bundle/hash_lane.hpp"

#include <system_error>
#include <utility>

namespace kovrix::bundle {
namespace {

// Bundle files are small; the bound matters only when a lane is starved of a core.
constexpr std::uint64_t kMaxQueuedWeight = 64u << 20;

}  // namespace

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

}  // namespace kovrix::bundle
