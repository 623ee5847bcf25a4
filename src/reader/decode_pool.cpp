// The reader's worker threads.
#include "reader/decode_pool.h"

namespace kelpsift {

DecodePool::DecodePool(unsigned threads) {
  try {
    workers_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this, i] { work(i); });
  } catch (...) {
    close();  // the threads already started must be joined before the error leaves
    throw;
  }
}

DecodePool::~DecodePool() {
  close();
}

void DecodePool::close() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
}

void DecodePool::start(std::function<void(unsigned)> job) {
  {
    std::lock_guard lock(mutex_);
    job_ = std::move(job);
    running_ = size();
    ++generation_;
  }
  changed_.notify_all();
}

void DecodePool::wait() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return running_ == 0; });
  job_ = nullptr;
}

void DecodePool::work(unsigned worker) {
  std::uint64_t seen = 0;
  for (;;) {
    std::function<void(unsigned)> job;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return closing_ || generation_ != seen; });
      if (closing_) return;
      seen = generation_;
      job = job_;
    }
    job(worker);
    {
      std::lock_guard lock(mutex_);
      --running_;
    }
    changed_.notify_all();
  }
}

void run_on_all(DecodePool* pool, const std::function<void(unsigned)>& job) {
  if (pool == nullptr || pool->size() == 0) {
    job(0);
    return;
  }
  pool->start(job);
  job(pool->size());
  pool->wait();
}

}  // namespace kelpsift
