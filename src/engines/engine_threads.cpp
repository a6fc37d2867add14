#include "engines/engine_threads.h"

#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "base/named_thread.h"

namespace scrivlane::engines {

namespace {

// The number of engine threads that have not ended yet.
struct Running {
  std::mutex mu;
  std::condition_variable idle;
  uint64_t count = 0;
};

Running& running() {
  static auto* r = new Running();
  return *r;
}

void thread_ended() {
  Running& r = running();
  std::lock_guard lock(r.mu);
  if (--r.count == 0) r.idle.notify_all();
}

// Starts `body` on a detached thread named `name`. The body owns what it runs on, and the thread
// counts as running until the body returned and dropped it.
base::OsResult<void> start_detached(std::string name, std::function<void()> body) {
  {
    std::lock_guard lock(running().mu);
    ++running().count;
  }
  auto started = base::NamedThread::start(std::move(name), [body = std::move(body)]() mutable {
    struct Ended {
      ~Ended() { thread_ended(); }
    } ended;
    auto run = std::move(body);
    body = nullptr;
    run();
  });
  if (!started) {
    thread_ended();
    return std::unexpected(started.error());
  }
  started->detach();
  return {};
}

}  // namespace

base::OsResult<void> spawn_turn_runner(TurnRunnerState state) {
  auto held = std::make_shared<TurnRunnerState>(std::move(state));
  return start_detached("engine-runner", [held]() mutable {
    TurnRunnerState s = std::move(*held);
    held.reset();
    run_engine_turns(std::move(s));
  });
}

base::OsResult<void> spawn_watchdog(WatchdogState state) {
  auto held = std::make_shared<WatchdogState>(std::move(state));
  return start_detached("engine-watchdog", [held]() mutable {
    WatchdogState s = std::move(*held);
    held.reset();
    watch_engine_silence(std::move(s));
  });
}

base::OsResult<void> spawn_stderr_collector(std::shared_ptr<StderrTail> tail, int fd) {
  auto started = start_detached("engine-stderr", [tail = std::move(tail), fd]() mutable {
    auto held = std::move(tail);
    collect_stderr_tail(held, fd);
  });
  if (!started) ::close(fd);
  return started;
}

namespace testing {

void wait_for_engine_threads() {
  Running& r = running();
  std::unique_lock lock(r.mu);
  r.idle.wait(lock, [&] { return r.count == 0; });
}

}  // namespace testing

}  // namespace scrivlane::engines
