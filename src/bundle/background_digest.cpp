/*
 * Feeds records to one SHA-256 in the order add() receives them, on a worker thread or inline when
 * none could start. One mutex guards the queue, byte count and flags, and one condition variable
 * wakes the worker, a blocked add() and finish(). The worker hashes without the lock, with busy_
 * set meanwhile.
 */
#include "bundle/background_digest.hpp"

#include <system_error>
#include <utility>

#include "bundle/digest_record.hpp"

namespace kovrix::bundle {
namespace {

// Bundle files are small; this only matters if the worker is starved of a core.
constexpr std::uint64_t kMaxQueuedBytes = 64u << 20;

}  // namespace

BackgroundDigest::BackgroundDigest() {
  try {
    worker_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // No thread: add() hashes inline.
  }
}

BackgroundDigest::~BackgroundDigest() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  changed_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void BackgroundDigest::add(std::string name, std::uint64_t size,
                           std::shared_ptr<const std::string> bytes) {
  if (!worker_.joinable()) {
    feed_digest_record(digest_, name, size, *bytes);
    return;
  }
  {
    std::unique_lock lock(mutex_);
    // An empty queue admits a record of any size, so one above the limit cannot wait forever.
    changed_.wait(lock, [this] { return queue_.empty() || queued_bytes_ < kMaxQueuedBytes; });
    // Read before the pointer is moved away below.
    queued_bytes_ += bytes->size();
    queue_.push_back(Record{std::move(name), size, std::move(bytes)});
  }
  changed_.notify_all();
}

std::string BackgroundDigest::finish() {
  if (worker_.joinable()) {
    std::unique_lock lock(mutex_);
    // The worker takes a record off before hashing it, so an empty queue alone does not mean done.
    changed_.wait(lock, [this] { return queue_.empty() && !busy_; });
  }
  return digest_.hex_digest();
}

void BackgroundDigest::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    Record record = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    lock.unlock();
    feed_digest_record(digest_, record.name, record.size, *record.bytes);
    lock.lock();
    busy_ = false;
    queued_bytes_ -= record.bytes->size();
    changed_.notify_all();
  }
}

}  // namespace kovrix::bundle
