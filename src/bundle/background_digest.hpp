// The overall bundle digest, fed in order on a worker thread. Proving a bundle passes over every
// byte twice (each file's own digest, then the overall digest); with the second pass running
// beside the first, proving costs about one read and one hash of the files.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/crypto.hpp"

namespace kovrix::bundle {

class BackgroundDigest {
 public:
  // Without a worker thread (the system refused one) records are hashed on the caller's thread.
  BackgroundDigest();
  // Stops the worker; what is still queued is dropped.
  ~BackgroundDigest();
  BackgroundDigest(const BackgroundDigest&) = delete;
  BackgroundDigest& operator=(const BackgroundDigest&) = delete;

  // Queues one record (see digest_record.hpp); `bytes` stays alive until it has been hashed.
  // Waits while too much is queued, so memory stays bounded if the worker falls behind.
  void add(std::string name, std::uint64_t size, std::shared_ptr<const std::string> bytes);
  // Waits for every queued record, then returns the digest as 64 lower-case hex characters.
  std::string finish();

 private:
  struct Record {
    std::string name;
    std::uint64_t size = 0;
    std::shared_ptr<const std::string> bytes;
  };

  void run();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Record> queue_;
  std::uint64_t queued_bytes_ = 0;
  bool busy_ = false;  // the worker is hashing a record it took off the queue
  bool stopping_ = false;
  Sha256 digest_;
  std::thread worker_;
};

}  // namespace kovrix::bundle
