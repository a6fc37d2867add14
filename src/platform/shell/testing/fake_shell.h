// The shell fake of every room's tests: it runs no event loop (main-thread and async tasks run at
// once on the calling thread), records evaluated scripts and emitted events, reports the current
// URL a test sets, and can be told to fail evaluation or emission. Tests that need the real event
// loop use the headless shell through ShellHarness (shell_harness.h).
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/file_access_scope.h"
#include "platform/shell/shell.h"

namespace scrivlane::platform::testing {

class FakeShell final : public Shell {
 public:
  struct Eval {
    std::string webview;
    std::string script;
  };
  struct Emitted {
    std::string name;
    nlohmann::json payload;
  };

  // Configuration: nothing to configure.
  void append_init_script(std::string_view) override {}
  void set_page_load_handler(PageLoadHandler) override {}
  void set_menu_builder(MenuBuilder) override {}
  void add_menu_event_handler(MenuEventHandler) override {}
  void set_invoke_handler(InvokeHandler) override {}
  void set_setup(SetupStep) override {}
  void add_window_event_handler(WindowEventHandler) override {}
  void add_plugin(ShellPlugin) override {}
  base::Result<void> build(const ShellConfig&) override { return {}; }
  int run(RunEventHandler) override { return 0; }

  base::Result<void> emit(std::string_view name, std::string payload) override {
    if (on_emit) on_emit();
    std::lock_guard lock(mu_);
    if (emit_fails_) return base::fail("emit refused");
    emitted_.push_back({std::string(name), nlohmann::json::parse(payload)});
    return {};
  }
  base::Result<void> eval_script(std::string_view webview, std::string script) override {
    if (on_eval) on_eval();
    std::lock_guard lock(mu_);
    if (eval_fails_) return base::fail(fmt::format("webview {} cannot evaluate script", webview));
    evals_.push_back({std::string(webview), std::move(script)});
    return {};
  }
  std::optional<std::string> webview_url(std::string_view webview) const override {
    std::lock_guard lock(mu_);
    auto it = urls_.find(std::string(webview));
    if (it == urls_.end()) return std::nullopt;
    return it->second;
  }
  std::string frontend_scheme() const override { return "scrivlane"; }
  Menu default_menu() const override { return {}; }
  Menu menu() const override { return {}; }
  UpdaterSettings updater_settings() const override { return {}; }
  bool has_window(std::string_view label) const override {
    std::lock_guard lock(mu_);
    return label == "main" && has_main_window_;
  }
  base::Result<void> set_window_title(std::string_view, std::string_view) override { return {}; }
  base::Result<void> show_application() override { return window_call("show-application"); }
  base::Result<void> hide_application() override { return window_call("hide-application"); }
  base::Result<void> unminimize_window(std::string_view label) override {
    return window_call(fmt::format("unminimize {}", label));
  }
  base::Result<void> show_window(std::string_view label) override { return window_call(fmt::format("show {}", label)); }
  base::Result<void> focus_window(std::string_view label) override {
    return window_call(fmt::format("focus {}", label));
  }
  base::Result<bool> is_window_minimized(std::string_view) const override {
    std::lock_guard lock(mu_);
    return minimized_;
  }
  base::Result<bool> is_window_visible(std::string_view) const override {
    std::lock_guard lock(mu_);
    return visible_;
  }
  void show_message_dialog(MessageDialog) override {}
  std::optional<std::string> clipboard_text() const override {
    std::lock_guard lock(mu_);
    return clipboard_;
  }
  void run_on_main(Task task) override { task(); }
  void spawn_async(Task task) override { task(); }
  base::Result<void> allow_file_access(std::string_view pattern) override {
    {
      std::lock_guard lock(mu_);
      if (file_access_fails_) return base::fail("file-access pattern refused");
    }
    return file_access_.allow(pattern);
  }
  std::vector<std::string> file_access_patterns() const override { return file_access_.patterns(); }
  bool exit(int code) override {
    if (on_exit) on_exit();
    std::lock_guard lock(mu_);
    exits_.push_back(code);
    return exit_delivered_;
  }
  // Records a request of the user or the system as an exit request without code (-1).
  void request_exit() override {
    if (on_exit) on_exit();
    std::lock_guard lock(mu_);
    exits_.push_back(-1);
  }
  // Records the immediate exit and returns (a real shell never returns).
  void exit_now(int code) override {
    if (on_exit) on_exit();
    std::lock_guard lock(mu_);
    immediate_exits_.push_back(code);
  }
  // Records the request and returns (a real shell never returns).
  void restart() override {
    std::lock_guard lock(mu_);
    ++restarts_;
  }

  // --- Test controls ----------------------------------------------------------------------------
  // Run at the start of every evaluation, emission, exit request and immediate exit (no lock of
  // the shell held).
  std::function<void()> on_eval;
  std::function<void()> on_emit;
  std::function<void()> on_exit;

  void set_url(const std::string& webview, std::optional<std::string> url) {
    std::lock_guard lock(mu_);
    if (url) {
      urls_[webview] = *url;
    } else {
      urls_.erase(webview);
    }
  }
  void set_clipboard(std::optional<std::string> text) {
    std::lock_guard lock(mu_);
    clipboard_ = std::move(text);
  }
  int restarts() const {
    std::lock_guard lock(mu_);
    return restarts_;
  }
  void set_eval_fails(bool fails) {
    std::lock_guard lock(mu_);
    eval_fails_ = fails;
  }
  void set_file_access_fails(bool fails) {
    std::lock_guard lock(mu_);
    file_access_fails_ = fails;
  }
  void set_emit_fails(bool fails) {
    std::lock_guard lock(mu_);
    emit_fails_ = fails;
  }
  std::vector<Eval> evals() const {
    std::lock_guard lock(mu_);
    return evals_;
  }
  std::vector<Emitted> emitted() const {
    std::lock_guard lock(mu_);
    return emitted_;
  }
  // The codes of the exit requests, in order.
  std::vector<int> exits() const {
    std::lock_guard lock(mu_);
    return exits_;
  }
  // Whether exit requests are delivered (they are at first), and the codes of the immediate exits.
  void set_exit_delivered(bool delivered) {
    std::lock_guard lock(mu_);
    exit_delivered_ = delivered;
  }
  std::vector<int> immediate_exits() const {
    std::lock_guard lock(mu_);
    return immediate_exits_;
  }
  // The window operations asked for, in order: "show-application", "hide-application",
  // "unminimize {label}", "show {label}", "focus {label}" (failed ones too).
  std::vector<std::string> window_calls() const {
    std::lock_guard lock(mu_);
    return window_calls_;
  }
  // Whether the window "main" exists (it does at first); the answers of the two window
  // questions (not minimized, visible at first); whether every window operation fails.
  void set_main_window(bool exists) {
    std::lock_guard lock(mu_);
    has_main_window_ = exists;
  }
  void set_window_answers(base::Result<bool> minimized, base::Result<bool> visible) {
    std::lock_guard lock(mu_);
    minimized_ = std::move(minimized);
    visible_ = std::move(visible);
  }
  void set_window_calls_fail(bool fail) {
    std::lock_guard lock(mu_);
    window_calls_fail_ = fail;
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::string> urls_;
  std::vector<Eval> evals_;
  std::vector<Emitted> emitted_;
  bool eval_fails_ = false;
  bool emit_fails_ = false;
  std::optional<std::string> clipboard_;
  int restarts_ = 0;
  std::vector<int> exits_;
  bool exit_delivered_ = true;
  std::vector<int> immediate_exits_;
  std::vector<std::string> window_calls_;
  bool has_main_window_ = true;
  base::Result<bool> minimized_ = false;
  base::Result<bool> visible_ = true;
  bool window_calls_fail_ = false;

  base::Result<void> window_call(std::string call) {
    std::lock_guard lock(mu_);
    window_calls_.push_back(std::move(call));
    if (window_calls_fail_) return base::fail("window operation refused");
    return {};
  }
  bool file_access_fails_ = false;
  FileAccessScope file_access_;
};

}  // namespace scrivlane::platform::testing
