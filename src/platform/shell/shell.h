// The desktop shell as the core sees it, independent of any toolkit.
//
// A shell hosts the one application window with its web view, delivers the page's command calls
// (invocations), page-load, window, menu and run events to the handlers the core installs, keeps
// the managed states, sends events to the web views, evaluates script in a page and offers the
// few native services the core needs (message dialog, clipboard, window visibility, exit).
//
// Life of a shell: the core first configures it (init script, handlers, states), then `build`s it
// with the application configuration, then `run`s its event loop, which ends the process's work.
// A `Shell&` is the application handle of the core: handlers and background threads reach the
// states, the windows and event emission through it, and `shared_from_this` gives a copy that a
// thread may keep.
//
// Threads: the thread that calls `run` is the main thread. Invocations, page-load, window, menu and
// run events are delivered there, one after another. Every other operation may be called from any
// thread unless its comment says otherwise.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/shell/embedded_frontend.h"
#include "platform/shell/facility_grant.h"
#include "platform/shell/shell_invoke.h"
#include "platform/shell/shell_menu.h"
#include "platform/shell/shell_plugins.h"
#include "platform/shell/shell_states.h"

namespace scrivlane::platform {

class Shell;

// One window of the application configuration, with its one web view.
struct WindowConfig {
  std::string label;          // "main"
  std::string webview_label;  // "main"
  std::string title;
  std::string url;  // the page the web view starts with
  // The size of a window with no saved state, in logical pixels.
  int width = 800;
  int height = 600;
};

// An image as tightly packed RGBA pixels, row by row (4 · width · height bytes), in storage that
// lives as long as the process.
struct RgbaImage {
  std::string_view rgba;
  int width = 0;
  int height = 0;
};

// The settings of the shell's updater: the addresses of the release manifest (HTTPS) and the
// Base64 text of the minisign public key file that update archives are verified with.
struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;

  friend bool operator==(const UpdaterSettings&, const UpdaterSettings&) = default;
};

// What a shell is built from: the application's name, version, identifier, its windows, the
// updater's settings, the embedded page, the default window icon, the grant of facilities and
// the start of the local-file scope.
struct ShellConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  UpdaterSettings updater;
  EmbeddedFrontend frontend;
  RgbaImage icon;  // empty: the toolkit's default icon
  FacilityGrant grant;
  // The patterns the file-access scope starts with (file_access_scope.h); a leading "$HOME" stands
  // for the user's home folder. A pattern that does not resolve is left out.
  std::vector<std::string> file_access_scope;
};

enum class PageLoadKind { Started, Finished };

struct PageLoadEvent {
  std::string window_label;
  std::string webview_label;
  PageLoadKind kind = PageLoadKind::Started;
  std::string url;  // the URL the event reports
};

enum class WindowEventKind { CloseRequested, Destroyed, Focused, Blurred };

struct WindowEvent {
  std::string window_label;
  WindowEventKind kind = WindowEventKind::CloseRequested;
  // CloseRequested only: a handler that sets this keeps the window open.
  bool close_prevented = false;
  void prevent_close() { close_prevented = true; }
};

enum class RunEventKind { Ready, ExitRequested, Exit, Reopen };

struct RunEvent {
  RunEventKind kind = RunEventKind::Ready;
  // ExitRequested: the status the exit would end with; none for a request of the user or system.
  std::optional<int> exit_code;
  // Reopen: whether any window of the application is visible.
  bool has_visible_windows = false;
  // ExitRequested only: a handler that sets this keeps the event loop running.
  bool exit_prevented = false;
  void prevent_exit() { exit_prevented = true; }
};

enum class DialogLevel { Info, Warning, Error };

struct MessageDialog {
  std::string title;
  std::string message;
  DialogLevel level = DialogLevel::Info;
  std::optional<std::string> parent_window;  // label of the window it is attached to
};

// Answers true when the command was known (the handler then owns the call and answers it).
using InvokeHandler = std::function<bool(Shell&, Invocation&&)>;
using PageLoadHandler = std::function<void(Shell&, const PageLoadEvent&)>;
using MenuBuilder = std::function<base::Result<Menu>(Shell&)>;
using MenuEventHandler = std::function<void(Shell&, std::string_view id)>;
using WindowEventHandler = std::function<void(Shell&, WindowEvent&)>;
using SetupStep = std::function<base::Result<void>(Shell&)>;
using RunEventHandler = std::function<void(Shell&, RunEvent&)>;
using Task = std::function<void()>;

class Shell : public std::enable_shared_from_this<Shell> {
 public:
  virtual ~Shell() = default;

  // --- Configuration, before `build` -------------------------------------------------------------

  // Appends `script` to the end of the script that runs at the start of every page, by plain
  // concatenation.
  virtual void append_init_script(std::string_view script) = 0;
  virtual void set_page_load_handler(PageLoadHandler handler) = 0;
  virtual void set_menu_builder(MenuBuilder builder) = 0;
  virtual void add_menu_event_handler(MenuEventHandler handler) = 0;
  virtual void set_invoke_handler(InvokeHandler handler) = 0;
  virtual void set_setup(SetupStep setup) = 0;
  virtual void add_window_event_handler(WindowEventHandler handler) = 0;
  // Adds `plugin`; plugins are set up in the order added, when the shell is built.
  virtual void add_plugin(ShellPlugin plugin) = 0;

  // The managed states; usable from configuration on.
  StateManager& states() { return states_; }
  const StateManager& states() const { return states_; }

  // Creates the windows of `config` and builds the menu with the menu builder (its error fails
  // the build). Called once.
  virtual base::Result<void> build(const ShellConfig& config) = 0;

  // Runs the event loop on the calling thread: runs the setup step (an error stops the start
  // with "Failed to setup app: {}"), then delivers events until the application exits. Returns
  // the exit status.
  virtual int run(RunEventHandler on_run_event) = 0;

  // --- Running application ---------------------------------------------------------------------

  // Sends the event `name` with the JSON text `payload` to every web view. Never waits for
  // another thread: the shell queues the event.
  virtual base::Result<void> emit(std::string_view name, std::string payload) = 0;

  // Hands `script` to the web view `webview_label` for evaluation and returns without waiting
  // for the result. Fails when the web view does not exist or cannot take it.
  virtual base::Result<void> eval_script(std::string_view webview_label, std::string script) = 0;

  // The URL the web view reports now; none when it cannot be read.
  virtual std::optional<std::string> webview_url(std::string_view webview_label) const = 0;

  // The custom scheme under which the shell serves the embedded frontend (the frontend host is
  // this scheme followed by ".localhost").
  virtual std::string frontend_scheme() const = 0;

  // The shell's default menu for this application (see default_app_menu); what a menu builder
  // starts from. Available from `build` on.
  virtual Menu default_menu() const = 0;
  // The menu installed by `build`.
  virtual Menu menu() const = 0;
  // The updater settings of the configuration given to `build` (empty before).
  virtual UpdaterSettings updater_settings() const = 0;

  virtual bool has_window(std::string_view label) const = 0;
  virtual base::Result<void> set_window_title(std::string_view label, std::string_view title) = 0;
  virtual base::Result<void> show_application() = 0;
  virtual base::Result<void> hide_application() = 0;
  virtual base::Result<void> unminimize_window(std::string_view label) = 0;
  virtual base::Result<void> show_window(std::string_view label) = 0;
  virtual base::Result<void> focus_window(std::string_view label) = 0;
  virtual base::Result<bool> is_window_minimized(std::string_view label) const = 0;
  virtual base::Result<bool> is_window_visible(std::string_view label) const = 0;

  // Shows a message dialog from the main thread without waiting for the user's answer.
  virtual void show_message_dialog(MessageDialog dialog) = 0;

  // The clipboard's plain text; none when it holds no text.
  virtual std::optional<std::string> clipboard_text() const = 0;

  // Runs `task` on the main thread after the events already queued.
  virtual void run_on_main(Task task) = 0;
  // Runs `task` on the async runtime; an exception escaping it is swallowed by the runtime, so a
  // task that must answer catches its own.
  virtual void spawn_async(Task task) = 0;

  // Allows the page to load files matching `pattern` in the shell's file-access scope
  // (file_access_scope.h: an absolute path, or a folder joined with "**"). Patterns only
  // accumulate. Failure: the shell refused the pattern.
  virtual base::Result<void> allow_file_access(std::string_view pattern) = 0;
  // The patterns allowed so far, in the order first allowed.
  virtual std::vector<std::string> file_access_patterns() const = 0;

  // Asks the event loop to exit with `code` (the run-event callback sees an ExitRequested event
  // with that code and may keep the loop running). True when the request was delivered (or an
  // exit of the loop is already under way); false when no event loop takes it any more.
  virtual bool exit(int code) = 0;
  // Asks the event loop to exit as the user or the system does (an ExitRequested event without a
  // code): a quit of the menu, a logout, an exit signal. Never waits.
  virtual void request_exit() = 0;
  // Runs the shell's clean-up and ends the process with `code` at once, without the event loop:
  // what a caller does when its exit request could not be delivered. A shell never returns from
  // it (a test's fake that only records the request does).
  virtual void exit_now(int code) = 0;
  // Ends the application and starts it again; a shell never returns from it (a test's fake that
  // only records the request does).
  virtual void restart() = 0;

 private:
  StateManager states_;
};

}  // namespace scrivlane::platform
