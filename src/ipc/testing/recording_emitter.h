// An EventEmitter for tests: keeps every event in the order it was handed over and lets a test
// wait for events sent from other threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ipc/event_emitter.h"

namespace scrivlane::ipc::testing {

struct EmittedEvent {
  std::string name;
  std::string payload;
  nlohmann::json json() const { return nlohmann::json::parse(payload); }
};

class RecordingEmitter : public EventEmitter {
 public:
  base::Result<void> emit(std::string_view name, std::string payload) override {
    std::lock_guard lock(mu_);
    events_.push_back({std::string(name), std::move(payload)});
    cv_.notify_all();
    if (fail_) return base::fail("emit failed");
    return {};
  }

  // Later emissions are recorded and then reported as failed.
  void fail_from_now(bool fail = true) {
    std::lock_guard lock(mu_);
    fail_ = fail;
  }

  std::vector<EmittedEvent> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  size_t count() const {
    std::lock_guard lock(mu_);
    return events_.size();
  }

  // Waits until at least `n` events were recorded; false after `timeout`.
  bool wait_for_count(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return events_.size() >= n; });
  }

  // Waits until some recorded event satisfies `pred`; false after `timeout`.
  bool wait_for(const std::function<bool(const EmittedEvent&)>& pred,
                std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] {
      for (const EmittedEvent& e : events_) {
        if (pred(e)) return true;
      }
      return false;
    });
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<EmittedEvent> events_;
  bool fail_ = false;
};

}  // namespace scrivlane::ipc::testing
