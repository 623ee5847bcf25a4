// The reader's worker threads.
#include "reader/decode_pool.h"

#include <pthread.h>

#include <csignal>

namespace kelpsift {

// The workers take no signal of the process: a signal is for the thread that runs the program
// (its handlers expect that thread to be the one stopped). A thread starts with its creator's
// mask, so every signal is blocked while they start.
DecodePool::DecodePool(unsigned threads) {
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  try {
    workers_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this, i] { work(i); });
  } catch (...) {
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    close();  // the threads already started must be joined before the error leaves
    throw;
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

DecodePool::~DecodePool() {
  close();
}

void DecodePool::close() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  posted_.notify_all();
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
  posted_.notify_all();
}

void DecodePool::wait() {
  std::unique_lock lock(mutex_);
  finished_.wait(lock, [this] { return running_ == 0; });
  job_ = nullptr;
}

void DecodePool::work(unsigned worker) {
  std::uint64_t seen = 0;
  for (;;) {
    std::function<void(unsigned)> job;
    {
      std::unique_lock lock(mutex_);
      posted_.wait(lock, [&] { return closing_ || generation_ != seen; });
      if (closing_) return;
      seen = generation_;
      job = job_;
    }
    job(worker);
    bool last = false;
    {
      std::lock_guard lock(mutex_);
      last = --running_ == 0;
    }
    if (last) finished_.notify_one();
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
