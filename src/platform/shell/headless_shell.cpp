#include "platform/shell/headless_shell.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/compact_json_lossy.h"
#include "platform/program_path.h"
#include "platform/shell/shell_texts.h"

namespace scrivlane::platform {

namespace {

using nlohmann::json;

const char* level_name(DialogLevel level) {
  switch (level) {
    case DialogLevel::Info:
      return "info";
    case DialogLevel::Warning:
      return "warning";
    case DialogLevel::Error:
      return "error";
  }
  return "info";
}

base::Error no_window(std::string_view label) { return base::Error(fmt::format("window {} not found", label)); }

}  // namespace

HeadlessShell::HeadlessShell(OutputSink sink, size_t async_workers)
    : sink_(std::move(sink)),
      async_pool_(std::make_unique<base::ThreadPool>("async-runtime", async_workers == 0 ? 1 : async_workers)) {}

HeadlessShell::~HeadlessShell() { async_pool_.reset(); }

// --- configuration ---------------------------------------------------------------------------

void HeadlessShell::append_init_script(std::string_view script) { init_script_ += script; }
void HeadlessShell::set_page_load_handler(PageLoadHandler handler) { page_load_handler_ = std::move(handler); }
void HeadlessShell::set_menu_builder(MenuBuilder builder) { menu_builder_ = std::move(builder); }
void HeadlessShell::add_menu_event_handler(MenuEventHandler handler) { menu_handlers_.push_back(std::move(handler)); }
void HeadlessShell::set_invoke_handler(InvokeHandler handler) { invoke_handler_ = std::move(handler); }
void HeadlessShell::set_setup(SetupStep setup) { setup_ = std::move(setup); }
void HeadlessShell::add_window_event_handler(WindowEventHandler handler) {
  window_handlers_.push_back(std::move(handler));
}

void HeadlessShell::add_plugin(ShellPlugin plugin) { plugins_.push_back(std::move(plugin)); }

base::Result<void> HeadlessShell::build(const ShellConfig& config) {
  grant_ = config.grant;
  for (const base::Error& refused : file_access_.allow_start(config.file_access_scope)) {
    std::fprintf(stderr, "%s\n", refused.text().c_str());
  }
  {
    std::lock_guard lock(ui_mu_);
    for (const auto& w : config.windows) {
      windows_[w.label] = WindowState{w.webview_label, w.title};
      webviews_[w.webview_label] = WebviewState{w.label, w.url};
    }
    product_name_ = config.product_name;
    updater_ = config.updater;
    menu_ = default_app_menu(config.product_name);
  }
  if (menu_builder_) {
    auto built = menu_builder_(*this);
    if (!built) return std::unexpected(std::move(built.error()));
    std::lock_guard lock(ui_mu_);
    menu_ = std::move(*built);
  }
  return {};
}

int HeadlessShell::run(RunEventHandler on_run_event) {
  run_handler_ = std::move(on_run_event);
  {
    std::lock_guard lock(loop_mu_);
    main_thread_ = std::this_thread::get_id();
    loop_running_ = true;
  }
  if (setup_) {
    auto ok = setup_(*this);
    if (!ok) {
      std::fprintf(stderr, "Failed to setup app: %s\n", ok.error().text().c_str());
      report(base::compact_json_lossy(json{{"type", "exit"}, {"code", 101}}));
      std::lock_guard lock(loop_mu_);
      run_ended_ = true;
      return 101;
    }
  }
  RunEvent ready;
  ready.kind = RunEventKind::Ready;
  if (run_handler_) run_handler_(*this, ready);
  report(R"({"type":"ready"})");

  for (;;) {
    Task task;
    {
      std::unique_lock lock(loop_mu_);
      loop_cv_.wait(lock, [&] { return loop_done_ || !queue_.empty(); });
      if (queue_.empty()) break;  // done and drained of what was queued before the exit
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      task();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "main-thread task failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "main-thread task failed\n");
    }
    std::lock_guard lock(loop_mu_);
    if (loop_done_) break;
  }

  {
    std::lock_guard lock(loop_mu_);
    loop_running_ = false;
  }
  RunEvent exit_event;
  exit_event.kind = RunEventKind::Exit;
  if (run_handler_) run_handler_(*this, exit_event);
  int code;
  {
    std::lock_guard lock(loop_mu_);
    code = exit_code_;
  }
  report(base::compact_json_lossy(json{{"type", "exit"}, {"code", code}}));
  std::lock_guard lock(loop_mu_);
  run_ended_ = true;
  return code;
}

// --- running application ---------------------------------------------------------------------

std::string OutputLine::text() && {
  if (body.empty() && tail.empty()) return std::move(head);
  std::string out;
  out.reserve(head.size() + body.size() + tail.size());
  out += head;
  out += body;
  out += tail;
  return out;
}

void HeadlessShell::report(std::string line) { report(OutputLine(std::move(line))); }

void HeadlessShell::report(OutputLine line) {
  std::lock_guard lock(sink_mu_);
  if (sink_) sink_(std::move(line));
}

base::Result<void> HeadlessShell::emit(std::string_view name, std::string payload) {
  std::string head = R"({"type":"event","name":)";
  base::append_compact_json_lossy(head, json(std::string(name)));
  head += R"(,"frame":)";
  // The frame's text goes out as it came, without a copy.
  report(OutputLine(std::move(head), payload.empty() ? std::string("null") : std::move(payload), "}"));
  return {};
}

base::Result<void> HeadlessShell::eval_script(std::string_view webview_label, std::string script) {
  {
    std::lock_guard lock(ui_mu_);
    if (webviews_.find(webview_label) == webviews_.end())
      return base::fail(fmt::format("webview {} not found", webview_label));
    if (eval_fails_) return base::fail(fmt::format("webview {} cannot evaluate script", webview_label));
  }
  report(base::compact_json_lossy(
      json{{"type", "eval"}, {"webview", std::string(webview_label)}, {"script", std::move(script)}}));
  return {};
}

std::optional<std::string> HeadlessShell::webview_url(std::string_view webview_label) const {
  std::lock_guard lock(ui_mu_);
  auto it = webviews_.find(webview_label);
  if (it == webviews_.end()) return std::nullopt;
  return it->second.url;
}

Menu HeadlessShell::default_menu() const {
  std::lock_guard lock(ui_mu_);
  return default_app_menu(product_name_);
}

Menu HeadlessShell::menu() const {
  std::lock_guard lock(ui_mu_);
  return menu_;
}

UpdaterSettings HeadlessShell::updater_settings() const {
  std::lock_guard lock(ui_mu_);
  return updater_;
}

bool HeadlessShell::has_window(std::string_view label) const {
  std::lock_guard lock(ui_mu_);
  return windows_.find(label) != windows_.end();
}

base::Result<void> HeadlessShell::set_window_title(std::string_view label, std::string_view title) {
  std::lock_guard lock(ui_mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return base::fail(no_window(label));
  it->second.title = std::string(title);
  return {};
}

base::Result<void> HeadlessShell::show_application() {
  {
    std::lock_guard lock(ui_mu_);
    app_hidden_ = false;
  }
  report(R"({"type":"show-application"})");
  return {};
}

base::Result<void> HeadlessShell::hide_application() {
  {
    std::lock_guard lock(ui_mu_);
    app_hidden_ = true;
  }
  report(R"({"type":"hide-application"})");
  return {};
}

base::Result<void> HeadlessShell::change_window(std::string_view label, std::string_view line_type,
                                                const std::function<void(WindowState&)>& change) {
  {
    std::lock_guard lock(ui_mu_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return base::fail(no_window(label));
    change(it->second);
  }
  report(base::compact_json_lossy(json{{"type", std::string(line_type)}, {"window", std::string(label)}}));
  return {};
}

base::Result<void> HeadlessShell::unminimize_window(std::string_view label) {
  return change_window(label, "unminimize", [](WindowState& w) { w.minimized = false; });
}

base::Result<void> HeadlessShell::show_window(std::string_view label) {
  return change_window(label, "show-window", [](WindowState& w) { w.visible = true; });
}

base::Result<void> HeadlessShell::focus_window(std::string_view label) {
  return change_window(label, "focus", [this](WindowState& w) {
    for (auto& [_, other] : windows_) other.focused = false;
    w.focused = true;
  });
}

base::Result<bool> HeadlessShell::is_window_minimized(std::string_view label) const {
  std::lock_guard lock(ui_mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return base::fail(no_window(label));
  return it->second.minimized;
}

base::Result<bool> HeadlessShell::is_window_visible(std::string_view label) const {
  std::lock_guard lock(ui_mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return base::fail(no_window(label));
  return it->second.visible && !app_hidden_;
}

void HeadlessShell::show_message_dialog(MessageDialog dialog) {
  post([this, dialog = std::move(dialog)] {
    json line{{"type", "dialog"},
              {"title", dialog.title},
              {"message", dialog.message},
              {"level", level_name(dialog.level)},
              {"window", dialog.parent_window ? json(*dialog.parent_window) : json(nullptr)}};
    report(base::compact_json_lossy(line));
  });
}

std::optional<std::string> HeadlessShell::clipboard_text() const {
  std::lock_guard lock(ui_mu_);
  return clipboard_;
}

void HeadlessShell::post(Task task) {
  {
    std::lock_guard lock(loop_mu_);
    if (loop_done_) return;
    queue_.push_back(std::move(task));
  }
  loop_cv_.notify_one();
}

void HeadlessShell::run_on_main(Task task) { post(std::move(task)); }

void HeadlessShell::spawn_async(Task task) {
  // A task that must answer catches its own failures; the runtime only survives them.
  async_pool_->post(std::move(task));
}

void HeadlessShell::deliver_exit_request(std::optional<int> code) {
  RunEvent ev;
  ev.kind = RunEventKind::ExitRequested;
  ev.exit_code = code;
  if (run_handler_) run_handler_(*this, ev);
  if (ev.exit_prevented) return;
  std::lock_guard lock(loop_mu_);
  loop_done_ = true;
  exit_code_ = code.value_or(0);
}

bool HeadlessShell::exit(int code) {
  {
    std::lock_guard lock(loop_mu_);
    if (run_ended_) return false;
  }
  post([this, code] { deliver_exit_request(code); });
  return true;
}

void HeadlessShell::exit_now(int code) {
  bool reported = false;
  {
    std::lock_guard lock(loop_mu_);
    reported = run_ended_;
  }
  if (!reported) report(base::compact_json_lossy(json{{"type", "exit"}, {"code", code}}));
  if (restart_cleanup_) restart_cleanup_();
  std::fflush(nullptr);
  std::_Exit(code);
}

void HeadlessShell::set_restart_cleanup(Task cleanup) { restart_cleanup_ = std::move(cleanup); }

void HeadlessShell::restart_now() {
  report(R"({"type":"restart"})");
  if (restart_cleanup_) restart_cleanup_();
  exec_program_image();
}

void HeadlessShell::restart() {
  bool handed_over = false;
  {
    std::lock_guard lock(loop_mu_);
    if (loop_running_ && main_thread_ == std::this_thread::get_id()) {
      // falls through to the restart below, outside the lock
    } else if (loop_running_ && !loop_done_) {
      queue_.push_back([this] { restart_now(); });
      handed_over = true;
    }
  }
  if (!handed_over) restart_now();
  loop_cv_.notify_one();
  std::mutex never;
  std::unique_lock wait(never);
  std::condition_variable forever;
  for (;;) forever.wait(wait);
}

// --- drive operations ------------------------------------------------------------------------

void HeadlessShell::invoke(Invocation invocation) {
  post([this, inv = std::move(invocation)]() mutable {
    Responder responder = inv.responder;  // kept: an unknown name is answered here
    if (auto refusal = invalid_args_refusal(inv)) {
      responder.reject_message(*refusal);
      return;
    }
    std::string command = inv.command;
    if (is_facility_name(command)) {
      std::optional<std::string> url;
      {
        std::lock_guard lock(ui_mu_);
        auto it = webviews_.find(inv.webview_label);
        if (it != webviews_.end()) url = it->second.url;
      }
      const PageContent content = url ? grant_.content_of(*url, kFrontendScheme) : PageContent::Remote;
      if (!grant_.allows(inv.window_label, content, command)) {
        responder.reject_message(facility_not_allowed_text(command, inv.window_label, content));
      } else {
        responder.reject_message(facility_not_available_text(command));
      }
      return;
    }
    bool known = false;
    try {
      known = invoke_handler_ && invoke_handler_(*this, std::move(inv));
    } catch (const std::exception& e) {
      // The core catches its own failures; this is the last line before the event loop.
      responder.reject(json{{"code", "internal-panic"}, {"detail", fmt::format("{}: {}", command, e.what())}});
      return;
    } catch (...) {
      responder.reject(
          json{{"code", "internal-panic"}, {"detail", fmt::format("{}: non-string panic payload", command)}});
      return;
    }
    if (!known) responder.reject_message(command_not_found_text(command));
  });
}

void HeadlessShell::page_load(std::string_view webview_label, PageLoadKind kind, std::string url) {
  post([this, label = std::string(webview_label), kind, url = std::move(url)] {
    PageLoadEvent ev;
    ev.webview_label = label;
    ev.kind = kind;
    ev.url = url;
    {
      std::lock_guard lock(ui_mu_);
      auto it = webviews_.find(label);
      if (it == webviews_.end()) {
        // A web view the configuration did not create: it exists from its first page load on.
        it = webviews_.emplace(label, WebviewState{"", std::nullopt}).first;
      }
      if (kind == PageLoadKind::Started) it->second.url = url;
      ev.window_label = it->second.window_label;
    }
    if (page_load_handler_) page_load_handler_(*this, ev);
  });
}

void HeadlessShell::set_webview_url(std::string_view webview_label, std::optional<std::string> url) {
  post([this, label = std::string(webview_label), url = std::move(url)] {
    std::lock_guard lock(ui_mu_);
    auto it = webviews_.find(label);
    if (it == webviews_.end()) it = webviews_.emplace(label, WebviewState{"", std::nullopt}).first;
    it->second.url = url;
  });
}

void HeadlessShell::window_event(std::string_view window_label, WindowEventKind kind) {
  post([this, label = std::string(window_label), kind] {
    WindowEvent ev;
    ev.window_label = label;
    ev.kind = kind;
    for (auto& h : window_handlers_) h(*this, ev);
    if (kind == WindowEventKind::CloseRequested && !ev.close_prevented) {
      std::lock_guard lock(ui_mu_);
      auto it = windows_.find(label);
      if (it != windows_.end()) {
        webviews_.erase(it->second.webview_label);
        windows_.erase(it);
      }
    }
  });
}

void HeadlessShell::menu_select(std::string id) {
  post([this, id = std::move(id)] {
    for (auto& h : menu_handlers_) h(*this, id);
  });
}

void HeadlessShell::reopen() {
  post([this] {
    RunEvent ev;
    ev.kind = RunEventKind::Reopen;
    {
      std::lock_guard lock(ui_mu_);
      for (const auto& [_, w] : windows_) ev.has_visible_windows |= w.visible && !app_hidden_;
    }
    if (run_handler_) run_handler_(*this, ev);
  });
}

void HeadlessShell::request_exit() {
  post([this] { deliver_exit_request(std::nullopt); });
}

void HeadlessShell::minimize(std::string_view window_label) {
  post([this, label = std::string(window_label)] { set_window_minimized(label, true); });
}

void HeadlessShell::set_clipboard(std::optional<std::string> text) {
  post([this, text = std::move(text)]() mutable {
    std::lock_guard lock(ui_mu_);
    clipboard_ = std::move(text);
  });
}

void HeadlessShell::set_eval_fails(bool fails) {
  post([this, fails] {
    std::lock_guard lock(ui_mu_);
    eval_fails_ = fails;
  });
}

// --- observation -----------------------------------------------------------------------------

std::string HeadlessShell::init_script() const { return init_script_; }

bool HeadlessShell::application_hidden() const {
  std::lock_guard lock(ui_mu_);
  return app_hidden_;
}

std::optional<std::string> HeadlessShell::window_title(std::string_view label) const {
  std::lock_guard lock(ui_mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second.title;
}

bool HeadlessShell::window_focused(std::string_view label) const {
  std::lock_guard lock(ui_mu_);
  auto it = windows_.find(label);
  return it != windows_.end() && it->second.focused;
}

void HeadlessShell::set_window_minimized(std::string_view label, bool minimized) {
  std::lock_guard lock(ui_mu_);
  auto it = windows_.find(label);
  if (it != windows_.end()) it->second.minimized = minimized;
}

void HeadlessShell::set_window_visible(std::string_view label, bool visible) {
  std::lock_guard lock(ui_mu_);
  auto it = windows_.find(label);
  if (it != windows_.end()) it->second.visible = visible;
}

}  // namespace scrivlane::platform
