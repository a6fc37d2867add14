// A shell for the client's tests that runs no event loop: it records evaluated scripts and
// emitted events, reports the current URL a test sets, and can be told to fail evaluation.
// Header only, so that the tests of other command rooms can use it too.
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

#include "client/bootstrap_client_registry.h"
#include "platform/shell.h"

namespace scrivlane::client::testing {

class FakeShell final : public platform::Shell {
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
  void set_page_load_handler(platform::PageLoadHandler) override {}
  void set_menu_builder(platform::MenuBuilder) override {}
  void add_menu_event_handler(platform::MenuEventHandler) override {}
  void set_invoke_handler(platform::InvokeHandler) override {}
  void set_setup(platform::SetupStep) override {}
  void add_window_event_handler(platform::WindowEventHandler) override {}
  base::Result<void> build(const platform::ShellConfig&) override { return {}; }
  int run(platform::RunEventHandler) override { return 0; }

  base::Result<void> emit(std::string_view name, std::string payload) override {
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
  platform::Menu default_menu() const override { return {}; }
  platform::Menu menu() const override { return {}; }
  bool has_window(std::string_view label) const override { return label == "main"; }
  base::Result<void> set_window_title(std::string_view, std::string_view) override { return {}; }
  base::Result<void> show_application() override { return {}; }
  base::Result<void> hide_application() override { return {}; }
  base::Result<void> unminimize_window(std::string_view) override { return {}; }
  base::Result<void> show_window(std::string_view) override { return {}; }
  base::Result<void> focus_window(std::string_view) override { return {}; }
  base::Result<bool> is_window_minimized(std::string_view) const override { return false; }
  base::Result<bool> is_window_visible(std::string_view) const override { return true; }
  void show_message_dialog(platform::MessageDialog) override {}
  std::optional<std::string> clipboard_text() const override { return std::nullopt; }
  void run_on_main(platform::Task task) override { task(); }
  void spawn_async(platform::Task task) override { task(); }
  void exit(int) override {}
  void restart() override {}

  // --- Test controls ----------------------------------------------------------------------------
  // Runs at the start of every evaluation (no lock of the shell held).
  std::function<void()> on_eval;

  void set_url(const std::string& webview, std::optional<std::string> url) {
    std::lock_guard lock(mu_);
    if (url) {
      urls_[webview] = *url;
    } else {
      urls_.erase(webview);
    }
  }
  void set_eval_fails(bool fails) {
    std::lock_guard lock(mu_);
    eval_fails_ = fails;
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

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::string> urls_;
  std::vector<Eval> evals_;
  std::vector<Emitted> emitted_;
  bool eval_fails_ = false;
  bool emit_fails_ = false;
};

// An invocation whose answer lands in `answer` (ok flag and the JSON value of the answer).
struct CapturedAnswer {
  bool answered = false;
  bool ok = false;
  nlohmann::json value;
};
inline platform::Invocation make_invocation(std::string command, nlohmann::json args, CapturedAnswer& answer,
                                            std::string window = "main", std::string webview = "main") {
  platform::Invocation inv;
  inv.command = std::move(command);
  inv.args = std::move(args);
  inv.window_label = std::move(window);
  inv.webview_label = std::move(webview);
  inv.responder = platform::Responder([&answer](platform::InvokeAnswer a) {
    answer.answered = true;
    answer.ok = a.ok;
    answer.value = nlohmann::json::parse(a.json);
  });
  return inv;
}

// Makes `client_run` the active client of ("main", "main") directly, as a completed hello would.
inline void make_active_client(BootstrapClientRegistry& registry, const std::string& client_run) {
  auto clients = registry.clients.lock();
  auto claim = std::make_shared<const ClientClaim>(ClientClaim{client_run, 1});
  clients->entries[ClientKey{"main", "main"}] = ClientEntry{ClientEntryState::Active, claim, client_run, 1};
}

// A "ui" caller of `client_run` with `resource` (a JSON resource scope).
inline nlohmann::json ui_caller(const std::string& client_run, nlohmann::json resource) {
  return {{"kind", "ui"}, {"clientRun", client_run}, {"resource", std::move(resource)}};
}

}  // namespace scrivlane::client::testing
