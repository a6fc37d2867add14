// A headless shell with the main window for tests: its output lines are collected, and its event
// loop runs on a thread of the test once started.
#pragma once

#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/headless_shell.h"

namespace scrivlane::app::testing {

class ShellHarness {
 public:
  ShellHarness();
  ~ShellHarness();  // asks the loop to exit and waits for it

  platform::HeadlessShell& shell() { return *shell_; }
  std::shared_ptr<platform::HeadlessShell> shared() { return shell_; }

  // Builds the shell with the main window (no menu builder unless set before) and runs its loop.
  void start();

  // Sends a call from `webview` in window `window`; the answer is reported as a response line.
  void invoke(int id, std::string command, nlohmann::json args = nlohmann::json::object(),
              std::string window = "main", std::string webview = "main");

  // Waits (up to 10 s) for a line satisfying `pred` and returns it (null when none came).
  nlohmann::json wait_for(const std::function<bool(const nlohmann::json&)>& pred);
  // The response line of call `id`.
  nlohmann::json response(int id);
  // Runs `f` on the main thread and waits for it (also: everything queued before has run).
  void on_main(const std::function<void()>& f);
  std::vector<nlohmann::json> lines();

 private:
  std::shared_ptr<platform::HeadlessShell> shell_;
  std::future<int> loop_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<nlohmann::json> lines_;
};

}  // namespace scrivlane::app::testing
