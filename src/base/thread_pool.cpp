#include "base/thread_pool.h"

namespace scrivlane::base {

ThreadPool::ThreadPool(std::string name, size_t max_threads, std::chrono::milliseconds keep_alive)
    : name_(std::move(name)), max_threads_(max_threads == 0 ? 1 : max_threads), keep_alive_(keep_alive) {}

ThreadPool::~ThreadPool() {
  std::unique_lock lock(mu_);
  stopping_ = true;
  cv_.notify_all();
  exited_cv_.wait(lock, [&] { return workers_ == 0; });
}

void ThreadPool::post(std::function<void()> job) {
  std::unique_lock lock(mu_);
  queue_.push_back(std::move(job));
  if (idle_ >= queue_.size() || workers_ >= max_threads_) {
    cv_.notify_one();
    return;
  }
  ++workers_;
  lock.unlock();
  // Workers are detached; the destructor waits for the count of live workers to reach zero.
  auto worker = NamedThread::start(name_, [this] { worker_loop(); });
  if (worker) {
    worker->detach();
    return;
  }
  // No new worker: the running ones take the queue in turn. With none running, nothing would
  // ever take it, so the queued tasks are dropped (their handles read as panics).
  std::deque<std::function<void()>> dropped;
  lock.lock();
  --workers_;
  if (workers_ == 0) {
    dropped.swap(queue_);
    exited_cv_.notify_all();
  } else {
    cv_.notify_one();
  }
  lock.unlock();
}

size_t ThreadPool::worker_count() const {
  std::lock_guard lock(mu_);
  return workers_;
}

void ThreadPool::worker_loop() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (queue_.empty()) {
      if (stopping_) break;
      ++idle_;
      bool woke = cv_.wait_for(lock, keep_alive_, [&] { return !queue_.empty() || stopping_; });
      --idle_;
      if (!woke) break;
      continue;
    }
    std::function<void()> job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      job();
    } catch (...) {
    }
    job = nullptr;
    lock.lock();
  }
  --workers_;
  // Notify under the lock: the pool may be destroyed as soon as the count reaches zero.
  exited_cv_.notify_all();
}

}  // namespace scrivlane::base
