// A headless shell with the main window for tests: its output lines are collected, and its event
// loop runs on a thread of the test once started.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/shell/headless_shell.h"
#include "platform/shell/testing/invocation.h"

namespace scrivlane::platform::testing {

class ShellHarness {
 public:
  ShellHarness() {
    shell_ = std::make_shared<HeadlessShell>([this](std::string line) {
      std::lock_guard lock(mu_);
      lines_.push_back(nlohmann::json::parse(line));
      cv_.notify_all();
    });
  }
  // Asks the loop to exit and waits for it.
  ~ShellHarness() {
    if (loop_.valid()) {
      shell_->exit(0);
      loop_.wait();
    }
  }

  HeadlessShell& shell() { return *shell_; }
  std::shared_ptr<HeadlessShell> shared() { return shell_; }

  // The configuration `start` builds the shell from: the main window, nothing granted. A test
  // may change it before `start`.
  ShellConfig& config() { return config_; }

  // Builds the shell from config() (no menu builder unless set before) and runs its loop.
  void start(RunEventHandler on_run = {}) {
    ASSERT_TRUE(shell_->build(config_).has_value());
    loop_ = std::async(std::launch::async, [this, on_run] { return shell_->run(on_run); });
    wait_for([](const nlohmann::json& l) { return l["type"] == "ready"; });
  }

  // Waits for the loop to end and returns its exit code.
  int wait_exit() { return loop_.get(); }

  // Sends a call from `webview` in window `window`; the answer is reported as a response line.
  void invoke(int id, std::string command, nlohmann::json args = nlohmann::json::object(), std::string window = "main",
              std::string webview = "main") {
    HeadlessShell* sh = shell_.get();
    auto sink = [sh, id](InvokeAnswer a) {
      nlohmann::json line{{"type", "response"}, {"id", id}, {"ok", a.ok}};
      line[a.ok ? "value" : "error"] = nlohmann::json::parse(a.json);
      sh->report(line.dump());
    };
    Invocation inv = make_invocation(std::move(command), std::move(args), sink, std::move(window), std::move(webview));
    shell_->invoke(std::move(inv));
  }

  // Waits (up to 10 s) for a line satisfying `pred` and returns it (null when none came).
  nlohmann::json wait_for(const std::function<bool(const nlohmann::json&)>& pred) {
    std::unique_lock lock(mu_);
    nlohmann::json found;
    bool ok = cv_.wait_for(lock, std::chrono::seconds(10), [&] {
      for (const auto& l : lines_) {
        if (pred(l)) {
          found = l;
          return true;
        }
      }
      return false;
    });
    EXPECT_TRUE(ok) << "no such line; lines: " << nlohmann::json(lines_).dump();
    return found;
  }

  // The response line of call `id`.
  nlohmann::json response(int id) {
    return wait_for([id](const nlohmann::json& l) { return l["type"] == "response" && l["id"] == id; });
  }

  // Runs `f` on the main thread and waits for it (also: everything queued before has run).
  void on_main(const std::function<void()>& f) {
    std::promise<void> done;
    shell_->run_on_main([&] {
      f();
      done.set_value();
    });
    done.get_future().wait();
  }

  std::vector<nlohmann::json> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  std::shared_ptr<HeadlessShell> shell_;
  ShellConfig config_{
      "Scrivlane", "0.16.0", "com.velto.scrivlane", {{"main", "main", "Scrivlane", "scrivlane://localhost/"}}};
  std::future<int> loop_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<nlohmann::json> lines_;
};

}  // namespace scrivlane::platform::testing
