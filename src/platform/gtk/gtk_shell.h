// The graphical shell: a GtkApplication whose windows each hold one WebKitWebView, behind the
// shell interface, behaving for the core as the headless shell does.
//
// Main thread: the thread that calls `build` and `run` (GTK's thread). Page calls, page loads,
// window, menu and run events are delivered there, from GTK's signals. Every other thread hands
// its work to the main loop through the shell's one queue (main_queue.h) and never waits for it;
// what such a thread may query (window states, web-view URLs, the clipboard's text) is mirrored by
// the main thread under the shell's mutex.
//
// The page's channel: the shell's page script (page_script.h) and the core's additions run at
// document start in the main frame only; the web-process extension defines the native call there
// and sends each call with the frame's URL. A name holding a "." is a facility of the shell: the
// grant decides, then the facility runs. Any other name goes to the invoke handler, from the
// shell's own content only (the frontend scheme with host "localhost").
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/thread_pool.h"
#include "platform/file_access_scope.h"
#include "platform/gtk/main_queue.h"
#include "platform/shell/shell.h"
#include "platform/shell/window_state_file.h"

namespace scrivlane::platform::gtk {

class ShellFacilities;

class GtkShell final : public Shell {
 public:
  // At most `async_workers` threads of the async runtime serve `spawn_async` at once.
  explicit GtkShell(size_t async_workers = 8);
  ~GtkShell() override;

  static constexpr std::string_view kFrontendScheme = "scrivlane";

  // Shell: configuration.
  void append_init_script(std::string_view script) override;
  void set_page_load_handler(PageLoadHandler handler) override;
  void set_menu_builder(MenuBuilder builder) override;
  void add_menu_event_handler(MenuEventHandler handler) override;
  void set_invoke_handler(InvokeHandler handler) override;
  void set_setup(SetupStep setup) override;
  void add_window_event_handler(WindowEventHandler handler) override;
  // The dialogs' and the opener's page scripts join the page start-up script; the window-state
  // persistence restores each window at creation and saves it as it settles and at exit.
  void add_plugin(ShellPlugin plugin) override;
  // Registers the application on the session bus first. When another process of the application
  // is already running, activates it (it gets Reopen) and creates nothing: `run` then answers 0 at
  // once. Otherwise creates the windows and their menus. Fails without a display.
  base::Result<void> build(const ShellConfig& config) override;
  int run(RunEventHandler on_run_event) override;

  // Shell: running application.
  base::Result<void> emit(std::string_view name, std::string payload) override;
  base::Result<void> eval_script(std::string_view webview_label, std::string script) override;
  std::optional<std::string> webview_url(std::string_view webview_label) const override;
  std::string frontend_scheme() const override { return std::string(kFrontendScheme); }
  Menu default_menu() const override;
  Menu menu() const override;
  UpdaterSettings updater_settings() const override;
  bool has_window(std::string_view label) const override;
  base::Result<void> set_window_title(std::string_view label, std::string_view title) override;
  base::Result<void> show_application() override;
  base::Result<void> hide_application() override;
  base::Result<void> unminimize_window(std::string_view label) override;
  base::Result<void> show_window(std::string_view label) override;
  base::Result<void> focus_window(std::string_view label) override;
  base::Result<bool> is_window_minimized(std::string_view label) const override;
  base::Result<bool> is_window_visible(std::string_view label) const override;
  void show_message_dialog(MessageDialog dialog) override;
  std::optional<std::string> clipboard_text() const override;
  void run_on_main(Task task) override;
  void spawn_async(Task task) override;
  base::Result<void> allow_file_access(std::string_view pattern) override { return file_access_.allow(pattern); }
  std::vector<std::string> file_access_patterns() const override { return file_access_.patterns(); }
  bool exit(int code) override;
  [[noreturn]] void exit_now(int code) override;
  [[noreturn]] void restart() override;

  void request_exit() override;

  // The script every page starts with: the shell's own, then the core's additions.
  std::string page_start_script() const;

  // Answers the dialog facilities ("dialog.message", "dialog.confirm", "dialog.open",
  // "dialog.save") with what `answer` gives for the call's arguments instead of showing a dialog.
  // Tests only; before `run`.
  using DialogAnswerer = std::function<nlohmann::json(std::string_view facility, const nlohmann::json& args)>;
  void set_dialog_answerer_for_testing(DialogAnswerer answer) { dialog_answerer_ = std::move(answer); }

 private:
  // Images, menus, tray icons and dropped files (shell_facilities.h), made at the first use.
  friend class ShellFacilities;
  ShellFacilities& facilities();
  std::shared_ptr<ShellFacilities> facilities_;

  struct Window {
    std::string label;
    std::string webview_label;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    GtkWidget* box = nullptr;
    GtkWidget* menu_bar = nullptr;
    GtkAccelGroup* accel = nullptr;
    bool fullscreen = false;
    bool maximized = false;
    WindowGeometry normal;  // the size and position the window has when not maximised
  };

  bool on_main_thread() const;
  // Runs `task` now on the main thread, or queues it from any other.
  void on_main(Task task);
  Window* find_window(std::string_view label);
  Window* window_of_view(WebKitWebView* view);

  bool has_plugin(std::string_view name) const;
  void create_window(const WindowConfig& config);
  void install_menu(Window& window);
  void on_menu_item(Window& window, const std::string& id);
  void deliver_exit_request(std::optional<int> code);
  void deliver_reopen();
  void deliver_window_event(const std::string& label, WindowEventKind kind, bool* prevented);
  void end_window(WebKitWebView* view);

  // The page's channel.
  void on_call(WebKitWebView* view, WebKitUserMessage* message);
  void run_facility(const std::string& name, Invocation&& call);
  void emit_to(const std::string& target, std::string_view name, std::string payload);
  void answer_on_main(WebKitUserMessage* message, InvokeAnswer answer);

  // The schemes.
  void serve_frontend(WebKitURISchemeRequest* request);
  void serve_local_file(WebKitURISchemeRequest* request);

  // The window-state persistence (when its plugin was added).
  const WindowStateSettings* window_state_settings() const;
  bool keeps_state(std::string_view label) const;
  void restore_window_state(Window& window);
  void note_window_state(Window& window);
  void save_window_states();
  static gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer self);
  static gboolean on_save_timer(gpointer self);

  [[noreturn]] void restart_now();
  void cleanup_before_leaving();

  // GTK signal trampolines.
  static void on_activate(GApplication* app, gpointer self);
  static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer self);
  static void on_destroy(GtkWidget* widget, gpointer self);
  static void on_active_changed(GObject* object, GParamSpec* param, gpointer self);
  static gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer self);
  static gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static void on_uri_changed(GObject* object, GParamSpec* param, gpointer self);
  static gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer self);
  static void on_clipboard_owner_change(GtkClipboard* clipboard, GdkEvent* event, gpointer self);
  static void on_clipboard_text(GtkClipboard* clipboard, const gchar* text, gpointer self);
  static void on_frontend_request(WebKitURISchemeRequest* request, gpointer self);
  static void on_local_file_request(WebKitURISchemeRequest* request, gpointer self);

  // Configuration, written before `run`, read on the main thread afterwards.
  std::string init_script_;
  PageLoadHandler page_load_handler_;
  MenuBuilder menu_builder_;
  std::vector<MenuEventHandler> menu_handlers_;
  InvokeHandler invoke_handler_;
  SetupStep setup_;
  std::vector<WindowEventHandler> window_handlers_;
  std::vector<ShellPlugin> plugins_;
  RunEventHandler run_handler_;
  DialogAnswerer dialog_answerer_;
  ShellConfig config_;

  // GTK objects: main thread only.
  GtkApplication* app_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
  bool remote_ = false;     // another process of the application is the primary one
  bool activated_ = false;  // the run's own first activation has been seen
  std::atomic<unsigned> next_listener_{1};
  std::string window_state_path_;  // empty: no window-state persistence
  WindowStates window_states_;
  guint save_timer_ = 0;

  // The mirror of what other threads may read, guarded by mirror_mu_.
  struct WindowMirror {
    std::string webview_label;
    bool visible = true;
    bool minimized = false;
  };
  mutable std::mutex mirror_mu_;
  std::map<std::string, WindowMirror, std::less<>> window_mirror_;
  std::map<std::string, std::optional<std::string>, std::less<>> url_mirror_;  // by web-view label
  std::optional<std::string> clipboard_;
  Menu menu_;
  bool app_hidden_ = false;

  // The run's state, guarded by run_mu_.
  mutable std::mutex run_mu_;
  std::thread::id main_thread_;
  bool loop_running_ = false;
  bool loop_done_ = false;
  bool run_ended_ = false;
  int exit_code_ = 0;

  FileAccessScope file_access_;
  MainQueue queue_;
  std::unique_ptr<base::ThreadPool> async_pool_;
};

}  // namespace scrivlane::platform::gtk
