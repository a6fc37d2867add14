/*
 * Runs the application on GTK and WebKitGTK: windows and web views belong to the main thread, and
 * other threads reach them by posting to queue_. State that other threads ask for is mirrored
 * under mirror_mu_, while run_mu_ guards the main thread's identity and the progress of the run.
 * Configuration comes first, then build() registers the program, creates the windows and loads the
 * pages, and run() drives the loop until an exit request is let through. A page's call arrives as
 * a user message, passes the checks in on_call and is answered through a Responder that ends in
 * answer_on_main.
 */
#include "platform/gtk/gtk_shell.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/app_folder.h"
#include "platform/gtk/call_message.h"
#include "platform/gtk/menu_bar.h"
#include "platform/gtk/page_script.h"
#include "platform/gtk/shell_facilities.h"
#include "platform/program_path.h"
#include "platform/shell/local_file_request.h"
#include "platform/shell/shell_texts.h"

namespace scrivlane::platform::gtk {

namespace {

using nlohmann::json;

// Names both the page's call and the reply to it; a message with another name is left to WebKit.
constexpr const char* kCallMessage = "scrivlane-call";

base::Error no_window(std::string_view label) { return base::Error(fmt::format("window {} not found", label)); }

// The folder WebKit loads the web-process extension from: "webext" beside the running program
// when it is there (an installed tree), else the build's own.
std::string web_extension_dir() {
  // For a program at /opt/app/bin/app this tries /opt/app/bin/webext. The S_ISDIR test passes over
  // a plain file of that name.
  if (auto image = recorded_program_image()) {
    std::string dir = image->path.substr(0, image->path.rfind('/')) + "/webext";
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return dir;
  }
  return SCRIVLANE_WEB_EXTENSION_BUILD_DIR;
}

// The standard menu entries that act by themselves instead of reporting their id.
bool is_standard_item(std::string_view id) {
  // Each id listed here needs a branch in on_menu_item: a listed id no longer reaches the menu
  // handlers, so without a branch its entry would do nothing.
  static constexpr std::string_view kStandard[] = {
      "quit",       "close-window", "close-window-2", "undo",       "redo", "cut",         "copy",    "paste",
      "select-all", "minimize",     "maximize",       "fullscreen", "hide", "hide-others", "show-all"};
  for (auto s : kStandard) {
    if (s == id) return true;
  }
  return false;
}

// Closes the view's developer tools when they are open: an inspector still attached when its
// view's web process is ended makes the view's teardown read what is gone.
void close_inspector(WebKitWebView* view) {
  // The inspector has a web view of its own only while it is open, which is how an open one is
  // recognised. The inspector belongs to the view and is not released here.
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(view);
  if (webkit_web_inspector_get_web_view(inspector)) webkit_web_inspector_close(inspector);
}

}  // namespace

// Zero workers is raised to one, so that work given to spawn_async has a thread to run on.
GtkShell::GtkShell(size_t async_workers)
    : async_pool_(std::make_unique<base::ThreadPool>("async-runtime", async_workers == 0 ? 1 : async_workers)) {}

GtkShell::~GtkShell() {
  // The pool goes before the queue closes, because its tasks may post to the queue.
  async_pool_.reset();
  queue_.close();
  // The toolkit's objects may outlive the shell (a test builds several in one process): nothing of
  // theirs may call back into it.
  if (save_timer_ != 0) g_source_remove(save_timer_);
  // web_context_ is set in the same stretch of build() that connects the clipboard, after GTK is
  // initialised. A shell that failed earlier or is a second start has no clipboard handler to
  // remove.
  if (web_context_) g_signal_handlers_disconnect_by_data(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), this);
  for (auto& [_, w] : windows_) {
    // Disconnecting comes before gtk_widget_destroy: on_destroy would otherwise erase the window
    // from windows_ while this loop walks it, and report Destroyed from a shell that is being
    // taken down.
    g_signal_handlers_disconnect_by_data(w->view, this);
    g_signal_handlers_disconnect_by_data(w->window, this);
    gtk_widget_destroy(GTK_WIDGET(w->window));
  }
  windows_.clear();
  if (app_) {
    g_signal_handlers_disconnect_by_data(app_, this);
    g_object_unref(app_);
  }
  // The views were created with these two objects, so the shell's own references are dropped after
  // the windows.
  if (content_) g_object_unref(content_);
  if (web_context_) g_object_unref(web_context_);
}

// --- configuration ---------------------------------------------------------------------------

void GtkShell::append_init_script(std::string_view script) { init_script_ += script; }
// The set_ functions keep one handler, a later call replacing the earlier; the add_ functions
// collect theirs, and they run in the order they were added.
void GtkShell::set_page_load_handler(PageLoadHandler handler) { page_load_handler_ = std::move(handler); }
void GtkShell::set_menu_builder(MenuBuilder builder) { menu_builder_ = std::move(builder); }
void GtkShell::add_menu_event_handler(MenuEventHandler handler) { menu_handlers_.push_back(std::move(handler)); }
void GtkShell::set_invoke_handler(InvokeHandler handler) { invoke_handler_ = std::move(handler); }
void GtkShell::set_setup(SetupStep setup) { setup_ = std::move(setup); }
void GtkShell::add_window_event_handler(WindowEventHandler handler) { window_handlers_.push_back(std::move(handler)); }

void GtkShell::add_plugin(ShellPlugin plugin) { plugins_.push_back(std::move(plugin)); }

bool GtkShell::has_plugin(std::string_view name) const {
  for (const auto& p : plugins_) {
    if (plugin_name(p) == name) return true;
  }
  return false;
}

// The shell's own script stands first, so the appended scripts can use what it defines. build()
// takes this text once, so plugins and init scripts have to be added before it.
std::string GtkShell::page_start_script() const {
  std::string script = shell_page_script(has_plugin("dialogs"), has_plugin("opener"));
  script += init_script_;
  return script;
}

base::Result<void> GtkShell::build(const ShellConfig& config) {
  {
    std::lock_guard lock(run_mu_);
    // Recorded before anything else, so that on_main called during build(), for instance from the
    // menu builder, runs its task at once instead of queueing it.
    main_thread_ = std::this_thread::get_id();
  }
  // Unlike gtk_init, this reports a missing display instead of ending the process.
  if (!gtk_init_check(nullptr, nullptr)) return base::fail("cannot open the display");
  config_ = config;
  // The saved states are read before the windows are created, since create_window restores from
  // them. Without settings or a folder for the file, nothing is read.
  if (const WindowStateSettings* settings = window_state_settings()) {
    if (auto path = app_folder_entry(settings->file_name)) {
      window_state_path_ = std::move(*path);
      window_states_ = read_window_states(window_state_path_);
    }
  }
  // A pattern that does not resolve is left out of the scope.
  for (const auto& refused : file_access_.allow_start(config.file_access_scope)) {
    std::fprintf(stderr, "%s\n", refused.text().c_str());
  }

  app_ = gtk_application_new(config.identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  GError* error = nullptr;
  // Registering here, ahead of g_application_run, tells whether another process already holds the
  // identifier before any window is made.
  if (!g_application_register(G_APPLICATION(app_), nullptr, &error)) {
    std::string text = fmt::format("cannot register the application on the session bus: {}",
                                   error ? error->message : "unknown reason");
    if (error) g_error_free(error);
    return base::fail(text);
  }
  if (g_application_get_is_remote(G_APPLICATION(app_))) {
    // The primary process shows itself (it gets Reopen); this one ends without a window.
    g_application_activate(G_APPLICATION(app_));
    if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app_))) {
      // This process runs no loop afterwards, so the activation is pushed out by hand; left in the
      // buffer it could be lost when the process ends.
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    }
    // build() reports success here although nothing was created; run() sees the flag and returns 0
    // without a loop.
    remote_ = true;
    return {};
  }
  g_signal_connect(app_, "activate", G_CALLBACK(on_activate), this);
  // The hold keeps the loop alive when no window is left, so closing the last one does not end the
  // program by itself. deliver_exit_request releases it.
  g_application_hold(G_APPLICATION(app_));

  web_context_ = webkit_web_context_new();
  webkit_web_context_set_web_extensions_directory(web_context_, web_extension_dir().c_str());
  // The schemes are registered before any view exists, so the first page load already finds its
  // handler. The temporary string lives until the call returns, which is long enough for c_str().
  webkit_web_context_register_uri_scheme(web_context_, std::string(kFrontendScheme).c_str(), on_frontend_request, this,
                                         nullptr);
  webkit_web_context_register_uri_scheme(web_context_, std::string(kLocalFileScheme).c_str(), on_local_file_request,
                                         this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kFrontendScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kFrontendScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kLocalFileScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kLocalFileScheme).c_str());

  // One content manager serves the views of all windows, so the start script is added once. It
  // runs at document start, ahead of the page's own scripts, and in the top frame only, so
  // embedded frames do not receive it.
  content_ = webkit_user_content_manager_new();
  std::string script = page_start_script();
  WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, user_script);
  // The manager holds its own reference to the script.
  webkit_user_script_unref(user_script);

  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  g_signal_connect(clipboard, "owner-change", G_CALLBACK(on_clipboard_owner_change), this);
  // "owner-change" tells of later changes only; this request fetches what the clipboard holds at
  // the start.
  gtk_clipboard_request_text(clipboard, on_clipboard_text, this);

  {
    std::lock_guard lock(mirror_mu_);
    // The default menu is in place before the builder runs, so a builder that asks for menu() gets
    // it, and it stays when there is no builder.
    menu_ = default_app_menu(config.product_name);
  }
  for (const auto& w : config.windows) create_window(w);
  if (menu_builder_) {
    auto built = menu_builder_(*this);
    // A failed builder leaves the windows created but not shown; the destructor destroys them.
    if (!built) return std::unexpected(std::move(built.error()));
    // The lock is taken after the builder has returned, because the builder gets the shell and may
    // call menu(), which takes the same lock.
    std::lock_guard lock(mirror_mu_);
    menu_ = std::move(*built);
  }
  for (auto& [_, window] : windows_) install_menu(*window);
  // Pages are loaded last, when each window is registered and has its menu. The address is looked
  // up by label in the configuration, as Window does not receive it in create_window.
  for (auto& [_, window] : windows_) {
    gtk_widget_show_all(GTK_WIDGET(window->window));
    std::string url;
    for (const auto& w : config.windows) {
      if (w.label == window->label) url = w.url;
    }
    webkit_web_view_load_uri(window->view, url.c_str());
  }
  return {};
}

void GtkShell::create_window(const WindowConfig& config) {
  auto window = std::make_unique<Window>();
  window->label = config.label;
  window->webview_label = config.webview_label;
  window->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window->window, config.title.c_str());
  gtk_window_set_default_size(window->window, config.width, config.height);
  // The pixels must be exactly width x height x 4 bytes: a 32 x 32 icon needs 4096, with rows of
  // 128. With any other size the window goes without this icon, as the pixbuf would read past the
  // data or show it askew.
  if (!config_.icon.rgba.empty() &&
      config_.icon.rgba.size() == static_cast<size_t>(config_.icon.width) * config_.icon.height * 4) {
    // The pixbuf borrows the bytes and does not copy them, so they come from config_, which stays
    // with the shell.
    GdkPixbuf* icon =
        gdk_pixbuf_new_from_data(reinterpret_cast<const guchar*>(config_.icon.rgba.data()), GDK_COLORSPACE_RGB, TRUE, 8,
                                 config_.icon.width, config_.icon.height, config_.icon.width * 4, nullptr, nullptr);
    gtk_window_set_icon(window->window, icon);
    g_object_unref(icon);
  }
  gtk_application_add_window(app_, window->window);
  window->accel = gtk_accel_group_new();
  gtk_window_add_accel_group(window->window, window->accel);

  // The context and the content manager can be given only at construction; a view made without
  // them would know neither the custom schemes nor the start script.
  window->view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager", content_, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(window->view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  window->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  // The view is packed from the end, which lets install_menu put the bar above it later by packing
  // from the start.
  gtk_box_pack_end(GTK_BOX(window->box), GTK_WIDGET(window->view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window->window), window->box);

  g_signal_connect(window->window, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window->window, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window->window, "notify::is-active", G_CALLBACK(on_active_changed), this);
  g_signal_connect(window->window, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(window->window, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window->window, "key-press-event", G_CALLBACK(on_key_press), this);
  g_signal_connect(window->view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(window->view, "notify::uri", G_CALLBACK(on_uri_changed), this);
  g_signal_connect(window->view, "user-message-received", G_CALLBACK(on_user_message), this);

  {
    std::lock_guard lock(mirror_mu_);
    window_mirror_[config.label] = WindowMirror{config.webview_label, true, false};
    // The entry without an address marks a web view that exists but has not loaded yet;
    // eval_script accepts it because it looks for the entry, not for the address.
    url_mirror_[config.webview_label] = std::nullopt;
  }
  restore_window_state(*window);
  // The window is stored before the facilities hear of it, so a lookup by label from there
  // succeeds.
  windows_[config.label] = std::move(window);
  facilities().window_created(config.label);
}

void GtkShell::install_menu(Window& window) {
  Menu menu;
  {
    std::lock_guard lock(mirror_mu_);
    // The menu is copied under the lock and built without it, since the toolkit work needs no
    // shared state.
    menu = menu_;
  }
  // The menu callbacks keep this raw pointer. The Window sits behind a unique_ptr, so its address
  // holds while other windows are added to or erased from the map.
  Window* target = &window;
  window.menu_bar =
      build_menu_bar(menu, window.accel, [this, target](const std::string& id) { on_menu_item(*target, id); });
  gtk_box_pack_start(GTK_BOX(window.box), window.menu_bar, FALSE, FALSE, 0);
}

void GtkShell::on_menu_item(Window& window, const std::string& id) {
  // An entry that is not a standard one goes to each menu handler in turn; the handlers tell their
  // own entries apart by id.
  if (!is_standard_item(id)) {
    for (auto& h : menu_handlers_) h(*this, id);
    return;
  }
  if (id == "quit") {
    // Quit is a request and not an order: the run handler can prevent it. There is no code, which
    // later counts as 0.
    deliver_exit_request(std::nullopt);
  } else if (id == "close-window" || id == "close-window-2") {
    // gtk_window_close raises "delete-event", so the window event handlers can refuse this close
    // as they can the title bar's.
    gtk_window_close(window.window);
  } else if (id == "undo") {
    webkit_web_view_execute_editing_command(window.view, WEBKIT_EDITING_COMMAND_UNDO);
  } else if (id == "redo") {
    webkit_web_view_execute_editing_command(window.view, WEBKIT_EDITING_COMMAND_REDO);
  } else if (id == "cut") {
    webkit_web_view_execute_editing_command(window.view, WEBKIT_EDITING_COMMAND_CUT);
  } else if (id == "copy") {
    webkit_web_view_execute_editing_command(window.view, WEBKIT_EDITING_COMMAND_COPY);
  } else if (id == "paste") {
    webkit_web_view_execute_editing_command(window.view, WEBKIT_EDITING_COMMAND_PASTE);
  } else if (id == "select-all") {
    webkit_web_view_execute_editing_command(window.view, WEBKIT_EDITING_COMMAND_SELECT_ALL);
  } else if (id == "minimize") {
    gtk_window_iconify(window.window);
  } else if (id == "maximize") {
    if (gtk_window_is_maximized(window.window)) {
      gtk_window_unmaximize(window.window);
    } else {
      gtk_window_maximize(window.window);
    }
  } else if (id == "fullscreen") {
    // The flag flips at once so that a second choice undoes the first; on_window_state then
    // overwrites it with the state the window really has.
    window.fullscreen = !window.fullscreen;
    if (window.fullscreen) {
      gtk_window_fullscreen(window.window);
    } else {
      gtk_window_unfullscreen(window.window);
    }
  } else if (id == "hide" || id == "hide-others") {
    (void)hide_application();
  } else if (id == "show-all") {
    (void)show_application();
  }
}

// --- the run ---------------------------------------------------------------------------------

int GtkShell::run(RunEventHandler on_run_event) {
  // Pages that registered for run events hear each one after the core's handler has seen it.
  run_handler_ = [this, handler = std::move(on_run_event)](Shell& shell, RunEvent& event) {
    if (handler) handler(shell, event);
    if (facilities_) facilities_->run_event(event);
  };
  // A second start ends with 0 and a run without a successful registration may end with 101 when
  // app_ is missing. Marking the run as ended makes later calls of exit() return false.
  if (remote_ || !app_) {
    std::lock_guard lock(run_mu_);
    run_ended_ = true;
    return remote_ ? 0 : 101;
  }
  {
    std::lock_guard lock(run_mu_);
    // Recorded again because the loop runs on the calling thread, whichever thread build() ran on.
    main_thread_ = std::this_thread::get_id();
    loop_running_ = true;
  }
  // Setup runs before the Ready event and before the loop. When it fails, run() returns 101 and
  // neither Ready nor Exit is sent.
  if (setup_) {
    auto ok = setup_(*this);
    if (!ok) {
      std::fprintf(stderr, "Failed to setup app: %s\n", ok.error().text().c_str());
      std::lock_guard lock(run_mu_);
      run_ended_ = true;
      loop_running_ = false;
      return 101;
    }
  }
  RunEvent ready;
  ready.kind = RunEventKind::Ready;
  if (run_handler_) run_handler_(*this, ready);

  // Blocks until deliver_exit_request quits the application. No command line is passed on.
  g_application_run(G_APPLICATION(app_), 0, nullptr);

  {
    std::lock_guard lock(run_mu_);
    loop_running_ = false;
  }
  RunEvent exit_event;
  exit_event.kind = RunEventKind::Exit;
  // Exit is reported while the windows and their web processes still exist; the cleanup comes
  // after it.
  if (run_handler_) run_handler_(*this, exit_event);
  cleanup_before_leaving();
  std::lock_guard lock(run_mu_);
  run_ended_ = true;
  return exit_code_;
}

void GtkShell::on_activate(GApplication*, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  // The run's own start activates once; every later activation is another start of the program.
  if (!shell->activated_) {
    shell->activated_ = true;
    return;
  }
  shell->deliver_reopen();
}

void GtkShell::deliver_reopen() {
  RunEvent ev;
  ev.kind = RunEventKind::Reopen;
  {
    std::lock_guard lock(mirror_mu_);
    // One window that is visible while the application is not hidden is enough. With two windows,
    // one of them visible, the result is true; with app_hidden_ set it is false whatever the
    // windows say.
    for (const auto& [_, w] : window_mirror_) ev.has_visible_windows |= w.visible && !app_hidden_;
  }
  if (run_handler_) run_handler_(*this, ev);
}

void GtkShell::deliver_exit_request(std::optional<int> code) {
  RunEvent ev;
  ev.kind = RunEventKind::ExitRequested;
  ev.exit_code = code;
  // The handler is called without a lock held, as it gets the shell and may call back into it. If
  // it prevents the exit, nothing has changed and the loop goes on.
  if (run_handler_) run_handler_(*this, ev);
  if (ev.exit_prevented) return;
  {
    std::lock_guard lock(run_mu_);
    // Two requests may be queued before the loop stops. Only the first gets past this point, so
    // the hold taken in build() is released once and the first exit code stands.
    if (loop_done_) return;
    loop_done_ = true;
    exit_code_ = code.value_or(0);
  }
  g_application_release(G_APPLICATION(app_));
  g_application_quit(G_APPLICATION(app_));
}

// True means that the request was queued, not that the program will end, since the run handler can
// still prevent it.
bool GtkShell::exit(int code) {
  {
    std::lock_guard lock(run_mu_);
    if (run_ended_) return false;
  }
  return queue_.post([this, code] { deliver_exit_request(code); });
}

void GtkShell::request_exit() {
  queue_.post([this] { deliver_exit_request(std::nullopt); });
}

void GtkShell::cleanup_before_leaving() {
  // The states are saved while the windows are still there to be asked.
  save_window_states();
  // The web processes end with their views; what remains of the bus goes with the process.
  for (auto& [_, window] : windows_) {
    if (!window->view) continue;
    close_inspector(window->view);
    webkit_web_view_terminate_web_process(window->view);
  }
}

void GtkShell::exit_now(int code) {
  // GTK may be used on the main thread only, so a call from another thread leaves without saving
  // window states or closing views.
  if (on_main_thread()) cleanup_before_leaving();
  // _Exit runs no destructors or exit handlers and does not flush stdio, so buffered output is
  // written out first.
  std::fflush(nullptr);
  std::_Exit(code);
}

void GtkShell::restart_now() {
  cleanup_before_leaving();
  if (app_) {
    if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app_))) {
      // The new image must find the name free, or it would take itself for a second start.
      GVariant* released = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
          g_variant_new("(s)", config_.identifier.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
      if (released) g_variant_unref(released);
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
    }
  }
  // Output still buffered in this image would be lost when the new one takes its place.
  std::fflush(nullptr);
  exec_program_image();
}

// Does not return. With the loop running, another thread hands the restart to the main thread and
// waits; on the main thread, without a loop, or when the queue refuses the task, the restart
// happens right here.
void GtkShell::restart() {
  bool handed_over = false;
  if (!on_main_thread()) {
    bool running = false;
    {
      std::lock_guard lock(run_mu_);
      running = loop_running_ && !loop_done_;
    }
    if (running) handed_over = queue_.post([this] { restart_now(); });
  }
  if (!handed_over) restart_now();
  // pause() returns after a handled signal, hence the loop.
  for (;;) pause();
}

bool GtkShell::on_main_thread() const {
  std::lock_guard lock(run_mu_);
  return main_thread_ == std::this_thread::get_id();
}

// On the main thread the task has run when this returns; from elsewhere it is merely queued. The
// task may take mirror_mu_, as the one in show_application does, so callers let go of that lock
// first.
void GtkShell::on_main(Task task) {
  if (on_main_thread()) {
    task();
  } else {
    queue_.post(std::move(task));
  }
}

// Queues even on the main thread, unlike on_main, so the task starts after the current handler has
// returned.
void GtkShell::run_on_main(Task task) { queue_.post(std::move(task)); }

void GtkShell::spawn_async(Task task) { async_pool_->post(std::move(task)); }

// --- windows ---------------------------------------------------------------------------------

GtkShell::Window* GtkShell::find_window(std::string_view label) {
  // windows_ has no lock of its own, so lookups belong on the main thread. The pointer holds until
  // the window is destroyed and should not be kept across a return to the loop.
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

GtkShell::Window* GtkShell::window_of_view(WebKitWebView* view) {
  for (auto& [_, w] : windows_) {
    if (w->view == view) return w.get();
  }
  return nullptr;
}

bool GtkShell::has_window(std::string_view label) const {
  // Asks the mirror instead of windows_, which lets any thread call this.
  std::lock_guard lock(mirror_mu_);
  return window_mirror_.find(label) != window_mirror_.end();
}

base::Result<void> GtkShell::set_window_title(std::string_view label, std::string_view title) {
  if (!has_window(label)) return base::fail(no_window(label));
  // The label and title are copied because the task may run after the caller's text is gone. The
  // window is looked up again for the same reason: one closed in between is passed over and the
  // call has still reported success.
  on_main([this, label = std::string(label), title = std::string(title)] {
    if (Window* w = find_window(label)) gtk_window_set_title(w->window, title.c_str());
  });
  return {};
}

base::Result<void> GtkShell::show_application() {
  {
    std::lock_guard lock(mirror_mu_);
    app_hidden_ = false;
  }
  on_main([this] {
    for (auto& [_, w] : windows_) {
      bool visible = true;
      {
        // The lock covers just the lookup. Showing a window can raise signals whose handlers, such
        // as on_window_state, take the same lock.
        std::lock_guard lock(mirror_mu_);
        auto it = window_mirror_.find(w->label);
        visible = it != window_mirror_.end() && it->second.visible;
      }
      if (visible) gtk_widget_show(GTK_WIDGET(w->window));
    }
  });
  return {};
}

base::Result<void> GtkShell::hide_application() {
  {
    std::lock_guard lock(mirror_mu_);
    // The windows' own visible flags stay as they are, which is how show_application knows which
    // ones to bring back.
    app_hidden_ = true;
  }
  on_main([this] {
    for (auto& [_, w] : windows_) gtk_widget_hide(GTK_WIDGET(w->window));
  });
  return {};
}

base::Result<void> GtkShell::unminimize_window(std::string_view label) {
  {
    std::lock_guard lock(mirror_mu_);
    auto it = window_mirror_.find(label);
    if (it == window_mirror_.end()) return base::fail(no_window(label));
    // The mirror changes at once, so is_window_minimized answers false before the toolkit has
    // acted; on_window_state later records the real state.
    it->second.minimized = false;
  }
  on_main([this, label = std::string(label)] {
    if (Window* w = find_window(label)) gtk_window_deiconify(w->window);
  });
  return {};
}

base::Result<void> GtkShell::show_window(std::string_view label) {
  {
    std::lock_guard lock(mirror_mu_);
    auto it = window_mirror_.find(label);
    if (it == window_mirror_.end()) return base::fail(no_window(label));
    it->second.visible = true;
  }
  on_main([this, label = std::string(label)] {
    if (Window* w = find_window(label)) gtk_widget_show(GTK_WIDGET(w->window));
  });
  return {};
}

base::Result<void> GtkShell::focus_window(std::string_view label) {
  if (!has_window(label)) return base::fail(no_window(label));
  on_main([this, label = std::string(label)] {
    if (Window* w = find_window(label)) gtk_window_present(w->window);
  });
  return {};
}

base::Result<bool> GtkShell::is_window_minimized(std::string_view label) const {
  std::lock_guard lock(mirror_mu_);
  auto it = window_mirror_.find(label);
  if (it == window_mirror_.end()) return base::fail(no_window(label));
  return it->second.minimized;
}

base::Result<bool> GtkShell::is_window_visible(std::string_view label) const {
  std::lock_guard lock(mirror_mu_);
  auto it = window_mirror_.find(label);
  if (it == window_mirror_.end()) return base::fail(no_window(label));
  // A window can be marked visible and still be out of sight: visible true with app_hidden_ true
  // gives false.
  return it->second.visible && !app_hidden_;
}

Menu GtkShell::default_menu() const { return default_app_menu(config_.product_name); }

Menu GtkShell::menu() const {
  std::lock_guard lock(mirror_mu_);
  return menu_;
}

UpdaterSettings GtkShell::updater_settings() const { return config_.updater; }

void GtkShell::deliver_window_event(const std::string& label, WindowEventKind kind, bool* prevented) {
  WindowEvent ev;
  ev.window_label = label;
  ev.kind = kind;
  // The handlers receive one and the same event in turn, and what they leave in close_prevented is
  // copied out when the caller asks for it.
  for (auto& h : window_handlers_) h(*this, ev);
  if (prevented) *prevented = ev.close_prevented;
}

gboolean GtkShell::on_delete(GtkWidget* widget, GdkEvent*, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  for (auto& [label, w] : shell->windows_) {
    if (GTK_WIDGET(w->window) != widget) continue;
    bool prevented = false;
    shell->deliver_window_event(label, WindowEventKind::CloseRequested, &prevented);
    // TRUE stops GTK from destroying the window; FALSE lets it go on, and on_destroy follows.
    return prevented ? TRUE : FALSE;
  }
  return FALSE;
}

void GtkShell::on_destroy(GtkWidget* widget, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  for (auto it = shell->windows_.begin(); it != shell->windows_.end(); ++it) {
    if (GTK_WIDGET(it->second->window) != widget) continue;
    // Copied because erasing the entry frees the key and the Window, and the event still needs the
    // label afterwards.
    std::string label = it->first;
    {
      std::lock_guard lock(shell->mirror_mu_);
      shell->url_mirror_.erase(it->second->webview_label);
      shell->window_mirror_.erase(label);
    }
    shell->windows_.erase(it);
    // Sent after the mirrors and the map are cleared, so a handler that asks has_window gets false
    // and one that counts windows does not count this one. The return is needed because the
    // iterator is no longer valid.
    shell->deliver_window_event(label, WindowEventKind::Destroyed, nullptr);
    return;
  }
}

void GtkShell::on_active_changed(GObject* object, GParamSpec*, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  for (auto& [label, w] : shell->windows_) {
    if (G_OBJECT(w->window) != object) continue;
    bool active = gtk_window_is_active(w->window);
    // A handler may close the window while the event is delivered; the copy outlives the map's
    // key, and returning right after keeps the loop off a changed map.
    std::string name = label;
    shell->deliver_window_event(name, active ? WindowEventKind::Focused : WindowEventKind::Blurred, nullptr);
    return;
  }
}

gboolean GtkShell::on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  for (auto& [label, w] : shell->windows_) {
    if (GTK_WIDGET(w->window) != widget) continue;
    std::lock_guard lock(shell->mirror_mu_);
    auto it = shell->window_mirror_.find(label);
    if (it != shell->window_mirror_.end()) {
      it->second.minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    }
    w->fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    const bool maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    // The event also comes for changes that have nothing to do with maximizing, so the state is
    // noted only when that bit flips. mirror_mu_ is still held during the call.
    if (maximized != w->maximized) {
      w->maximized = maximized;
      shell->note_window_state(*w);
    }
    break;
  }
  return FALSE;
}

gboolean GtkShell::on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer) {
  // The page sees a key first; an accelerator acts only on a key the page left alone (WebKit
  // hands an unhandled key back to the window, and the view then passes it on).
  GtkWindow* window = GTK_WINDOW(widget);
  // GTK's own handler tries accelerators first, which is why the two steps are done here in the
  // other order. TRUE ends the handling, so a key the page has used triggers no menu entry.
  if (gtk_window_propagate_key_event(window, event)) return TRUE;
  if (gtk_window_activate_key(window, event)) return TRUE;
  return FALSE;
}

// --- page loads and the web views ------------------------------------------------------------

void GtkShell::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  // Redirects and commits are left out; a change of address in between still reaches the mirror
  // through on_uri_changed.
  if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) return;
  Window* w = shell->window_of_view(view);
  if (!w) return;
  PageLoadEvent ev;
  ev.window_label = w->label;
  ev.webview_label = w->webview_label;
  ev.kind = event == WEBKIT_LOAD_STARTED ? PageLoadKind::Started : PageLoadKind::Finished;
  const char* uri = webkit_web_view_get_uri(view);
  ev.url = uri ? uri : "";
  {
    std::lock_guard lock(shell->mirror_mu_);
    shell->url_mirror_[w->webview_label] = uri ? std::optional<std::string>(uri) : std::nullopt;
  }
  // The lock is released by now, so the handler can call webview_url and finds the new address
  // there.
  if (shell->page_load_handler_) shell->page_load_handler_(*shell, ev);
}

void GtkShell::on_uri_changed(GObject* object, GParamSpec*, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  Window* w = shell->window_of_view(WEBKIT_WEB_VIEW(object));
  if (!w) return;
  const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(object));
  std::lock_guard lock(shell->mirror_mu_);
  // The address can change without a load, as when a page moves to a fragment or pushes a history
  // entry.
  shell->url_mirror_[w->webview_label] = uri ? std::optional<std::string>(uri) : std::nullopt;
}

std::optional<std::string> GtkShell::webview_url(std::string_view webview_label) const {
  std::lock_guard lock(mirror_mu_);
  auto it = url_mirror_.find(webview_label);
  // An unknown label and a view without an address both come back as nullopt.
  if (it == url_mirror_.end()) return std::nullopt;
  return it->second;
}

base::Result<void> GtkShell::emit(std::string_view name, std::string payload) {
  // Queued even on the main thread, so that events leave in the order they were emitted.
  queue_.post([this, script = event_dispatch_script(name, payload)] {
    // Each window's page receives the event. The length is passed along, so the script does not
    // depend on a closing NUL.
    for (auto& [_, w] : windows_) {
      webkit_web_view_evaluate_javascript(w->view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
    }
  });
  return {};
}

base::Result<void> GtkShell::eval_script(std::string_view webview_label, std::string script) {
  {
    std::lock_guard lock(mirror_mu_);
    // The mirror answers for the calling thread, so an unknown label fails at once. A view closed
    // before the task runs is skipped without an error.
    if (url_mirror_.find(webview_label) == url_mirror_.end())
      return base::fail(fmt::format("webview {} not found", webview_label));
  }
  bool queued = queue_.post([this, label = std::string(webview_label), script = std::move(script)] {
    for (auto& [_, w] : windows_) {
      if (w->webview_label != label) continue;
      webkit_web_view_evaluate_javascript(w->view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
    }
  });
  if (!queued) return base::fail(fmt::format("webview {} cannot evaluate script", webview_label));
  return {};
}

// --- dialogs and the clipboard ---------------------------------------------------------------

void GtkShell::show_message_dialog(MessageDialog dialog) {
  // Queued, so the caller does not wait for the user. The dialog opens without a parent when the
  // named window is unknown or already closed.
  queue_.post([this, dialog = std::move(dialog)] {
    GtkWindow* parent = nullptr;
    if (dialog.parent_window) {
      if (Window* w = find_window(*dialog.parent_window)) parent = w->window;
    }
    GtkMessageType type = dialog.level == DialogLevel::Error     ? GTK_MESSAGE_ERROR
                          : dialog.level == DialogLevel::Warning ? GTK_MESSAGE_WARNING
                                                                 : GTK_MESSAGE_INFO;
    // The message goes through "%s" because the argument is a printf format; a text such as "50%
    // done" would otherwise be misread.
    GtkWidget* box = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, type, GTK_BUTTONS_OK, "%s",
                                            dialog.message.c_str());
    gtk_window_set_title(GTK_WINDOW(box), dialog.title.c_str());
    // Any answer destroys the box. The signal passes the dialog as its first argument, which is
    // the one gtk_widget_destroy needs.
    g_signal_connect(box, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(box);
  });
}

void GtkShell::on_clipboard_owner_change(GtkClipboard* clipboard, GdkEvent*, gpointer self) {
  // The text arrives later in on_clipboard_text, which lets clipboard_text answer from the mirror
  // on any thread without waiting for the clipboard's owner.
  gtk_clipboard_request_text(clipboard, on_clipboard_text, self);
}

void GtkShell::on_clipboard_text(GtkClipboard*, const gchar* text, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  std::lock_guard lock(shell->mirror_mu_);
  // GTK passes null when the clipboard holds no text, such as a picture, and the earlier text is
  // then forgotten.
  shell->clipboard_ = text ? std::optional<std::string>(text) : std::nullopt;
}

std::optional<std::string> GtkShell::clipboard_text() const {
  std::lock_guard lock(mirror_mu_);
  return clipboard_;
}

// --- the page's channel ----------------------------------------------------------------------

gboolean GtkShell::on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer self) {
  if (g_strcmp0(webkit_user_message_get_name(message), kCallMessage) != 0) return FALSE;
  static_cast<GtkShell*>(self)->on_call(view, message);
  return TRUE;
}

// Sends the reply as a pair of a success flag and the JSON text, and drops the reference that
// on_call took on the message.
void GtkShell::answer_on_main(WebKitUserMessage* message, InvokeAnswer answer) {
  // The reply goes out on the main thread; the message is kept until then.
  auto send = [message, answer = std::move(answer)]() mutable {
    // The reply text is handed to the message as it stands, not copied into it: a string value's
    // serialised form is its bytes with the closing NUL, which the std::string keeps.
    auto* text = new std::string(std::move(answer.json));
    // The size counts the closing NUL: the answer null is 4 characters and 5 bytes. The bytes own
    // the string from here on and delete it when their last reference goes.
    GBytes* bytes = g_bytes_new_with_free_func(
        text->c_str(), text->size() + 1, [](gpointer p) { delete static_cast<std::string*>(p); }, text);
    // The last argument of g_variant_new_from_bytes is FALSE, so GLib checks the bytes instead of
    // assuming a well-formed string.
    GVariant* children[] = {g_variant_new_boolean(answer.ok ? TRUE : FALSE),
                            g_variant_new_from_bytes(G_VARIANT_TYPE_STRING, bytes, FALSE)};
    // The variant holds its own reference to the bytes.
    g_bytes_unref(bytes);
    GVariant* params = g_variant_new_tuple(children, 2);
    webkit_user_message_send_reply(message, webkit_user_message_new(kCallMessage, params));
    g_object_unref(message);
  };
  if (on_main_thread()) {
    send();
  } else if (!queue_.post(send)) {
    // The loop is gone: nobody can answer any more.
  }
}

void GtkShell::on_call(WebKitWebView* view, WebKitUserMessage* message) {
  // The answer may come long after the signal handler has returned, so the message needs a
  // reference of its own.
  g_object_ref(message);
  Responder responder([this, message](InvokeAnswer answer) { answer_on_main(message, std::move(answer)); });
  GVariant* params = webkit_user_message_get_parameters(message);
  // The children are read as strings below, which is valid only for a tuple of exactly three
  // strings.
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(sss)"))) {
    responder.reject_message("the call does not read");
    return;
  }
  gsize url_len = 0, command_len = 0, args_len = 0;
  GVariant* url_v = g_variant_get_child_value(params, 0);
  GVariant* command_v = g_variant_get_child_value(params, 1);
  GVariant* args_v = g_variant_get_child_value(params, 2);
  const char* url_chars = g_variant_get_string(url_v, &url_len);
  const char* command_chars = g_variant_get_string(command_v, &command_len);
  const char* args_chars = g_variant_get_string(args_v, &args_len);
  std::string url(url_chars, url_len);
  std::string command(command_chars, command_len);
  std::string_view args_text(args_chars, args_len);

  Window* w = window_of_view(view);
  // args_text points into args_v, so the arguments are parsed before the variants are released;
  // url and command were copied. The refusals for a missing window or unreadable arguments wait
  // until after the release, which spares them their own cleanup.
  auto args = read_call_args(command, args_text);
  g_variant_unref(args_v);
  g_variant_unref(command_v);
  g_variant_unref(url_v);
  if (!w) {
    responder.reject_message("the calling web view is gone");
    return;
  }
  if (!args) {
    responder.reject_message(args.error());
    return;
  }
  Invocation inv;
  inv.command = std::move(command);
  inv.args = std::move(*args);
  inv.window_label = w->label;
  inv.webview_label = w->webview_label;
  inv.responder = responder;
  const bool local = page_content(url, kFrontendScheme) == PageContent::Local;

  // Facilities are decided by the grant for this window, kind of content and name, so a remote
  // page may be allowed some of them. Other commands are refused to remote pages outright.
  if (is_facility_name(inv.command)) {
    const PageContent content = local ? PageContent::Local : PageContent::Remote;
    if (!config_.grant.allows(inv.window_label, content, inv.command)) {
      responder.reject_message(facility_not_allowed_text(inv.command, inv.window_label, content));
      return;
    }
    run_facility(inv.command, std::move(inv));
    return;
  }
  if (!local) {
    responder.reject_message(remote_command_refused_text(inv.command));
    return;
  }
  if (auto refusal = invalid_args_refusal(inv)) {
    responder.reject_message(*refusal);
    return;
  }
  // The invocation is moved into the handler, so the name is kept for the texts below. The local
  // responder also remains usable after the move.
  std::string name = inv.command;
  bool known = false;
  try {
    // False from the handler means that it does not know the command; without a handler the result
    // is the same, and the page gets the not-found text.
    known = invoke_handler_ && invoke_handler_(*this, std::move(inv));
  } catch (const std::exception& e) {
    // Exceptions stop here because this runs inside a GLib callback, whose C frames they must not
    // cross. The page gets an error object instead of waiting for an answer.
    responder.reject(json{{"code", "internal-panic"}, {"detail", fmt::format("{}: {}", name, e.what())}});
    return;
  } catch (...) {
    responder.reject(json{{"code", "internal-panic"}, {"detail", fmt::format("{}: non-string panic payload", name)}});
    return;
  }
  if (!known) responder.reject_message(command_not_found_text(name));
}

}  // namespace scrivlane::platform::gtk
