// A fixed set of worker threads that the reader's sector decoding runs on: the index pass at open
// and the decode-ahead of long walks. One job runs at a time; every worker calls it once.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kelpsift {

class DecodePool {
 public:
  explicit DecodePool(unsigned threads);
  ~DecodePool();
  DecodePool(const DecodePool&) = delete;
  DecodePool& operator=(const DecodePool&) = delete;

  unsigned size() const { return static_cast<unsigned>(workers_.size()); }

  // Runs job(worker) on every worker; returns at once. wait() returns once all have returned.
  void start(std::function<void(unsigned)> job);
  void wait();

 private:
  void work(unsigned worker);
  void close();

  std::vector<std::thread> workers_;
  std::mutex mutex_;
  // A job or the close for the workers; the last worker's return for the one waiting. Kept
  // apart, so that a worker that returns wakes no other worker: a walk starts and ends the
  // workers' job, and a file of many small tables has many walks.
  std::condition_variable posted_;
  std::condition_variable finished_;
  std::function<void(unsigned)> job_;
  std::uint64_t generation_ = 0;
  unsigned running_ = 0;
  bool closing_ = false;
};

// Runs job on the pool's workers while the calling thread runs it too (as worker pool.size()),
// and returns when all are done. Without a pool the calling thread runs it alone.
void run_on_all(DecodePool* pool, const std::function<void(unsigned)>& job);

}  // namespace kelpsift
