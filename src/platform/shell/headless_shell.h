// The shell without a display: the one every end-to-end test uses, and the one the desktop start
// uses while no graphical shell is built.
//
// The "page" is whoever drives it: tests call the drive operations below directly, the binary
// reads them from standard input through `ShellDriver`. Everything the shell shows the page or
// the user (command answers, events, evaluated scripts, dialogs, exit) is reported as one compact
// JSON line to the output sink, in the order it happened:
//   {"type":"response","id":ID,"ok":true,"value":V} / {"type":"response","id":ID,"ok":false,"error":E}
//   {"type":"event","name":N,"frame":F}
//   {"type":"eval","webview":W,"script":S}
//   {"type":"dialog","title":T,"message":M,"level":"info"|"warning"|"error","window":W|null}
//   {"type":"hide-application"} / {"type":"show-application"}
//   {"type":"unminimize","window":W} / {"type":"show-window","window":W} / {"type":"focus","window":W}
//       each after the operation was done (a missing window does nothing and reports nothing)
//   {"type":"ready"}   once the setup step has run and the loop delivers events
//   {"type":"restart"}   just before the process executes its program again (see restart)
//   {"type":"exit","code":C}   last line of a run
//
// A call whose name holds a "." is a facility (facility_catalogue.h): the grant of the
// configuration decides first (the content is local when the web view's current URL is the
// frontend's), and a granted facility is answered as not available, since this shell has none.
//
// Each web view keeps a current URL: a page-load started event sets it to the event's URL, and
// `set_webview_url` sets it on its own (none makes it unreadable).
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "base/thread_pool.h"
#include "platform/file_access_scope.h"
#include "platform/shell/shell.h"

namespace scrivlane::platform {

// One output line, its parts written one after another with nothing between them: a reply is
// the head of its frame, the value's text as the command wrote it and the frame's tail, so that
// a long value goes out from the buffer it was written into, never copied into a line of its own.
// A line given whole is its head alone. A sink that wants one text converts the line to a string
// (the parts joined).
struct OutputLine {
  OutputLine(std::string whole) : head(std::move(whole)) {}  // NOLINT: a whole line converts
  OutputLine(std::string head_text, std::string body_text, std::string tail_text)
      : head(std::move(head_text)), body(std::move(body_text)), tail(std::move(tail_text)) {}

  // The whole line: the head itself when the line has no other part.
  std::string text() &&;
  operator std::string() && { return std::move(*this).text(); }  // NOLINT: joins the parts

  std::string head;
  std::string body;
  std::string tail;
};

class HeadlessShell final : public Shell {
 public:
  using OutputSink = std::function<void(OutputLine line)>;

  // At most `async_workers` threads of the async runtime serve `spawn_async` at once.
  explicit HeadlessShell(OutputSink sink, size_t async_workers = 8);
  ~HeadlessShell() override;

  static constexpr std::string_view kFrontendScheme = "scrivlane";

  // Shell: configuration.
  void append_init_script(std::string_view script) override;
  void set_page_load_handler(PageLoadHandler handler) override;
  void set_menu_builder(MenuBuilder builder) override;
  void add_menu_event_handler(MenuEventHandler handler) override;
  void set_invoke_handler(InvokeHandler handler) override;
  void set_setup(SetupStep setup) override;
  void add_window_event_handler(WindowEventHandler handler) override;
  // Records `plugin`; the headless shell sets nothing up for it.
  void add_plugin(ShellPlugin plugin) override;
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
  // Delivered while the loop has not ended (before `run` too: the loop takes it when it starts);
  // refused once `run` has returned.
  bool exit(int code) override;
  void request_exit() override;
  // Reports the exit line (unless the run already did), runs the clean-up (set_restart_cleanup)
  // and ends the process with `code`. Never returns.
  [[noreturn]] void exit_now(int code) override;
  // On the main thread: reports the restart line, runs the restart cleanup and executes the
  // program recorded at start-up in place of the process (program_path.h); no run event is
  // delivered. On another thread: hands that to the main thread and waits forever; when the loop
  // does not run (not yet, or no longer), does it on the calling thread. Never returns.
  [[noreturn]] void restart() override;

  // The shell's clean-up: what a restart runs before the exec, and an immediate exit before the
  // process ends (the driver flushes its output). Before `run`.
  void set_restart_cleanup(Task cleanup);

  // --- Drive operations (the page, the user, the system); all are queued to the main thread ----

  // Delivers a command call. Unknown names are rejected with "Command {} not found".
  void invoke(Invocation invocation);
  // A page-load event of the web view; its window is the one holding the web view (or "" when
  // no window holds it).
  void page_load(std::string_view webview_label, PageLoadKind kind, std::string url);
  // Sets the web view's current URL; none makes it unreadable.
  void set_webview_url(std::string_view webview_label, std::optional<std::string> url);
  // A window event. A close request that no handler prevents closes the window.
  void window_event(std::string_view window_label, WindowEventKind kind);
  // A menu selection.
  void menu_select(std::string id);
  // The user minimizes the window.
  void minimize(std::string_view window_label);
  // The system asks the application to reopen.
  void reopen();
  // Sets the clipboard's text; none empties it.
  void set_clipboard(std::optional<std::string> text);
  // Makes script evaluation in every web view fail (or succeed again).
  void set_eval_fails(bool fails);

  // Reports one output line (a compact JSON object) to the output sink.
  void report(std::string line);
  void report(OutputLine line);

  // --- Observation, for tests ------------------------------------------------------------------

  // The page start-up script as assembled so far.
  std::string init_script() const;
  // The plugins added so far, in order.
  const std::vector<ShellPlugin>& plugins() const { return plugins_; }
  // The grant of the configuration given to `build` (empty before).
  const FacilityGrant& grant() const { return grant_; }
  bool application_hidden() const;
  std::optional<std::string> window_title(std::string_view label) const;
  bool window_focused(std::string_view label) const;
  void set_window_minimized(std::string_view label, bool minimized);
  void set_window_visible(std::string_view label, bool visible);

 private:
  struct WebviewState {
    std::string window_label;
    std::optional<std::string> url;
  };
  struct WindowState {
    std::string webview_label;
    std::string title;
    bool visible = true;
    bool minimized = false;
    bool focused = false;
  };

  void post(Task task);
  // Applies `change` to the window `label` under ui_mu_, then reports {"type":line_type,"window":label}.
  base::Result<void> change_window(std::string_view label, std::string_view line_type,
                                   const std::function<void(WindowState&)>& change);
  [[noreturn]] void restart_now();
  void deliver_exit_request(std::optional<int> code);

  OutputSink sink_;
  std::mutex sink_mu_;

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
  FacilityGrant grant_;  // written by `build`, read-only afterwards

  // Windows, web views, menu, clipboard: guarded by ui_mu_.
  mutable std::mutex ui_mu_;
  std::map<std::string, WindowState, std::less<>> windows_;
  std::map<std::string, WebviewState, std::less<>> webviews_;
  std::string product_name_;
  UpdaterSettings updater_;
  Menu menu_;
  bool app_hidden_ = false;
  bool eval_fails_ = false;
  std::optional<std::string> clipboard_;

  FileAccessScope file_access_;

  // The main-thread queue.
  std::mutex loop_mu_;
  std::condition_variable loop_cv_;
  std::deque<Task> queue_;
  bool loop_done_ = false;
  int exit_code_ = 0;
  bool loop_running_ = false;
  bool run_ended_ = false;  // `run` reported its exit line and returns
  std::thread::id main_thread_;
  Task restart_cleanup_;

  // The async runtime; destroyed first, so its tasks finish while the shell still exists.
  std::unique_ptr<base::ThreadPool> async_pool_;
};

}  // namespace scrivlane::platform
