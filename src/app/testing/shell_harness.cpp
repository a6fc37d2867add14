/*
 * Runs a headless shell for tests and turns its output into JSON lines to wait on. The shell's
 * callback stores each parsed line under mu_ and wakes wait_for, which start() and response() rest
 * on. start() returns once the ready line is in; answers to invoke() come back as lines matched by
 * id.
 */
#include "app/testing/shell_harness.h"

#include <chrono>

#include <gtest/gtest.h>

namespace scrivlane::app::testing {

using nlohmann::json;

ShellHarness::ShellHarness() {
  shell_ = std::make_shared<platform::HeadlessShell>([this](std::string line) {
    std::lock_guard lock(mu_);
    lines_.push_back(json::parse(line));
    cv_.notify_all();
  });
}

ShellHarness::~ShellHarness() {
  // The future is valid only after start() launched the loop. The wait matters because the
  // callback uses members that are destroyed before shell_.
  if (loop_.valid()) {
    shell_->exit(0);
    loop_.wait();
  }
}

void ShellHarness::start() {
  platform::ShellConfig cfg{"Scrivlane", "0.16.0", "com.velto.scrivlane",
                            {{"main", "main", "Scrivlane", "scrivlane://localhost/"}}};
  ASSERT_TRUE(shell_->build(cfg).has_value());
  loop_ = std::async(std::launch::async, [this] { return shell_->run({}); });
  wait_for([](const json& l) { return l["type"] == "ready"; });
}

void ShellHarness::invoke(int id, std::string command, json args, std::string window, std::string webview) {
  platform::Invocation inv;
  inv.command = std::move(command);
  inv.args = std::move(args);
  inv.window_label = std::move(window);
  inv.webview_label = std::move(webview);
  platform::HeadlessShell* sh = shell_.get();
  inv.responder = platform::Responder([sh, id](platform::InvokeAnswer a) {
    json line{{"type", "response"}, {"id", id}, {"ok", a.ok}};
    // The answer is JSON text already, so parsing it nests the value: "3" becomes 3, not a quoted
    // string.
    line[a.ok ? "value" : "error"] = json::parse(a.json);
    sh->report(line.dump());
  });
  shell_->invoke(std::move(inv));
}

json ShellHarness::wait_for(const std::function<bool(const json&)>& pred) {
  std::unique_lock lock(mu_);
  json found;
  // Each wake scans from the oldest line, so one that came before the wait still counts.
  bool ok = cv_.wait_for(lock, std::chrono::seconds(10), [&] {
    for (const auto& l : lines_) {
      if (pred(l)) {
        found = l;
        return true;
      }
    }
    return false;
  });
  EXPECT_TRUE(ok) << "no such line; lines: " << json(lines_).dump();
  return found;
}

json ShellHarness::response(int id) {
  return wait_for([id](const json& l) { return l["type"] == "response" && l["id"] == id; });
}

void ShellHarness::on_main(const std::function<void()>& f) {
  std::promise<void> done;
  shell_->run_on_main([&] {
    f();
    done.set_value();
  });
  done.get_future().wait();
}

std::vector<json> ShellHarness::lines() {
  std::lock_guard lock(mu_);
  return lines_;
}

}  // namespace scrivlane::app::testing
