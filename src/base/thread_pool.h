// A pool of named threads for blocking work (file I/O, child processes, network calls).
//
// A task is run on an idle worker, or on a new worker when none is idle and the pool is below its
// limit; past the limit it waits in a queue. Workers left idle longer than the keep-alive time
// end. An exception escaping a task is its panic: the task's result carries the panic text
// (what(), or "non-string panic payload"), and the worker goes on with the next task.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "base/named_thread.h"
#include "base/oneshot.h"
#include "base/panic.h"

namespace scrivlane::base {

// A task that ended by throwing.
struct Panic {
  std::string text;
  friend bool operator==(const Panic&, const Panic&) = default;
};

template <class R>
using TaskResult = std::expected<R, Panic>;

// The caller's end of a spawned task.
template <class R>
class BlockingTask {
 public:
  explicit BlockingTask(OneshotReceiver<TaskResult<R>> rx) : rx_(std::move(rx)) {}

  // Waits for the task's result. A task dropped unrun (the pool was destroyed mid-flight, which
  // the pool avoids) reads as a panic.
  TaskResult<R> wait() { return unwrap(rx_.recv()); }

  // Waits at most `timeout`; none when the task has not finished (it keeps running, and the
  // caller may wait again or drop the handle, detaching the task).
  template <class Rep, class Period>
  std::optional<TaskResult<R>> wait_for(std::chrono::duration<Rep, Period> timeout) {
    auto got = rx_.recv_for(timeout);
    if (!got && got.error() == OneshotError::Timeout) return std::nullopt;
    return unwrap(std::move(got));
  }

 private:
  static TaskResult<R> unwrap(std::expected<TaskResult<R>, OneshotError> got) {
    if (!got) return std::unexpected(Panic{"task was dropped before it finished"});
    return std::move(*got);
  }
  OneshotReceiver<TaskResult<R>> rx_;
};

class ThreadPool {
 public:
  // Workers are named `name`; at most `max_threads` run at once.
  explicit ThreadPool(std::string name = "scrivlane-blocking", size_t max_threads = 64,
                      std::chrono::milliseconds keep_alive = std::chrono::seconds(10));
  // Stops taking tasks, lets every queued and running task finish, and joins the workers.
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Runs `f()` on a worker; the handle gives its result or its panic. When no worker runs and
  // none can be started, the task is dropped unrun and its handle reads as the panic "task was
  // dropped before it finished".
  template <class F>
  BlockingTask<std::invoke_result_t<F>> spawn_blocking(F f) {
    using R = std::invoke_result_t<F>;
    auto [tx, rx] = make_oneshot<TaskResult<R>>();
    post([f = std::move(f), tx = std::make_shared<OneshotSender<TaskResult<R>>>(std::move(tx))]() mutable {
      try {
        if constexpr (std::is_void_v<R>) {
          f();
          tx->send(TaskResult<R>{});
        } else {
          tx->send(TaskResult<R>(f()));
        }
      } catch (...) {
        tx->send(std::unexpected(Panic{panic_text(std::current_exception())}));
      }
    });
    return BlockingTask<R>(std::move(rx));
  }

  // Runs `job` on a worker. An exception escaping `job` is swallowed.
  void post(std::function<void()> job);

  // Workers alive now (for tests and diagnostics).
  size_t worker_count() const;

 private:
  void worker_loop();

  const std::string name_;
  const size_t max_threads_;
  const std::chrono::milliseconds keep_alive_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable exited_cv_;
  std::deque<std::function<void()>> queue_;
  size_t workers_ = 0;
  size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace scrivlane::base
