#include "bridge/connection_pool.h"

#include <utility>

namespace scrivlane::bridge {

ConnectionPool::ConnectionPool(size_t max_threads, Serve serve) : max_threads_(max_threads), serve_(std::move(serve)) {}

ConnectionPool::~ConnectionPool() { stop_and_join(); }

bool ConnectionPool::try_claim() {
  size_t count = live_.load();
  while (count < max_threads_) {
    if (live_.compare_exchange_weak(count, count + 1)) return true;
  }
  return false;
}

void ConnectionPool::hand_over(ArrivedConnection connection) {
  SocketFd refused;
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(connection));
    if (queue_.size() > parked_) {
      // Fewer parked threads than waiting connections: with the slot claimed, fewer than the
      // maximum threads exist, so one more may start.
      auto started = base::NamedThread::start("varek-bridge-connection", [this] { work(); });
      if (started) {
        threads_.push_back(std::move(*started));
        ++parked_;
      } else {
        refused = std::move(queue_.back().socket);
        queue_.pop_back();
      }
    }
  }
  if (refused.valid()) {
    refused.reset();
    live_.fetch_sub(1);
    return;
  }
  cv_.notify_one();
}

void ConnectionPool::work() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return !queue_.empty() || stopping_; });
    if (queue_.empty()) return;
    ArrivedConnection connection = std::move(queue_.front());
    queue_.pop_front();
    --parked_;
    lock.unlock();
    try {
      serve_(std::move(connection));
    } catch (...) {
      // A connection that fails this way is closed; the thread serves on.
    }
    lock.lock();
    // Parked again first, then the slot is freed.
    ++parked_;
    live_.fetch_sub(1);
  }
}

void ConnectionPool::stop_and_join() {
  std::vector<base::NamedThread> threads;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    threads = std::move(threads_);
    threads_.clear();
  }
  cv_.notify_all();
  for (auto& t : threads) t.join();
}

}  // namespace scrivlane::bridge
