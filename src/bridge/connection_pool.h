// The connection threads of one bridge server: at most `max_threads` threads
// "varek-bridge-connection", started on demand and parked for reuse, each serving one connection
// at a time.
//
// The live-connection count counts the connections handed to the pool: those whose heads have
// arrived (waiting_heads.h holds the others). A connection's slot is
// freed only once its thread is parked again, so while the count is below the maximum there is
// always a parked thread or room to start one.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "base/named_thread.h"
#include "bridge/waiting_heads.h"

namespace scrivlane::bridge {

class ConnectionPool {
 public:
  using Serve = std::function<void(ArrivedConnection)>;

  // `serve` runs on a pool thread for each connection handed over (its head arrived); it owns
  // the socket.
  ConnectionPool(size_t max_threads, Serve serve);
  // Stops and joins (see stop_and_join).
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // Claims a slot for one connection: raises the live count by one with a compare-and-swap
  // while it is below the maximum. False when the maximum is reached.
  bool try_claim();

  // Hands `connection`, whose slot was claimed, to a parked thread, or to a new one when every
  // parked thread has a connection waiting. When no thread can be started the socket is closed
  // and its slot freed.
  void hand_over(ArrivedConnection connection);

  // The live-connection count.
  size_t live() const { return live_.load(); }

  // Lets the threads serve the connections handed over already, then ends and joins them.
  // Nothing may be handed over afterwards.
  void stop_and_join();

 private:
  void work();

  const size_t max_threads_;
  const Serve serve_;
  std::atomic<size_t> live_{0};

  // mu_ guards the queue, the parked count, the threads and the stop flag.
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<ArrivedConnection> queue_;
  size_t parked_ = 0;  // threads waiting for a connection, or started to take one
  std::vector<base::NamedThread> threads_;
  bool stopping_ = false;
};

}  // namespace scrivlane::bridge
