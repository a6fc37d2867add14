// The shell's own facilities, as GtkShell runs them once the grant allowed the call: the four
// event facilities, the dialogs (message, confirm, open, save) and the opener (URL, reveal,
// path). Each answers from a signal or a callback of the main loop, never from a nested loop.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/compact_json_lossy.h"
#include "platform/gtk/gtk_shell.h"
#include "platform/gtk/page_script.h"
#include "platform/gtk/shell_facilities.h"
#include "platform/shell/shell_texts.h"

namespace scrivlane::platform::gtk {

namespace {

using nlohmann::json;

// A missing argument and one of another type both read as the empty string, so a caller that needs
// the value tests empty() and covers both cases at once.
std::string string_arg(const Invocation& inv, std::string_view key) {
  const json* v = inv.arg(key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

// Nothing but a JSON true counts: a missing argument, 1 or "true" gives false. The type test has
// to come before get<bool>(), which throws on another type.
bool bool_arg(const Invocation& inv, std::string_view key) {
  const json* v = inv.arg(key);
  return v && v->is_boolean() && v->get<bool>();
}

// An unknown kind, or the empty text of a missing one, falls through to the information icon.
GtkMessageType message_type(std::string_view kind) {
  if (kind == "warning") return GTK_MESSAGE_WARNING;
  if (kind == "error") return GTK_MESSAGE_ERROR;
  return GTK_MESSAGE_INFO;
}

// Travels as a signal's user data from run_facility to the response handler, which answers and
// then deletes it. It holds its own Responder because run_facility has returned by the time the
// user reacts.
struct PendingAnswer {
  Responder responder;
  bool multiple = false;
};

// Cancel, Escape and closing the window arrive as other response codes, so they all answer false.
void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<PendingAnswer*>(data);
  pending->responder.resolve(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES);
  delete pending;
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// The answer's shape follows the request, not the number of files picked: with multiple set, one
// chosen file still gives an array such as ["/a/b.txt"]; without it the same choice gives the
// plain string. Anything but accept gives null.
void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<PendingAnswer*>(data);
  if (response != GTK_RESPONSE_ACCEPT) {
    pending->responder.resolve(nullptr);
  } else if (pending->multiple) {
    json paths = json::array();
    // The list and its strings belong to the caller. Each name is copied into the JSON array
    // before it is freed, and the list nodes go last.
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* f = files; f; f = f->next) {
      paths.push_back(static_cast<const char*>(f->data));
      g_free(f->data);
    }
    g_slist_free(files);
    pending->responder.resolve(paths);
  } else {
    gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    // GTK gives no name for a choice without a local path. That case must become an explicit null,
    // as a JSON string cannot be built from a null pointer.
    pending->responder.resolve(name ? json(name) : json(nullptr));
    g_free(name);
  }
  delete pending;
  // A native chooser is not a widget, so the reference taken at its creation is dropped here
  // instead of a gtk_widget_destroy.
  g_object_unref(dialog);
}

void add_filters(GtkFileChooser* chooser, const json* filters) {
  if (!filters || !filters->is_array()) return;
  for (const auto& f : *filters) {
    if (!f.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    if (auto n = f.find("name"); n != f.end() && n->is_string()) {
      gtk_file_filter_set_name(filter, n->get<std::string>().c_str());
    }
    if (auto e = f.find("extensions"); e != f.end() && e->is_array()) {
      for (const auto& ext : *e) {
        // Extensions are expected without their dot: "md" becomes the pattern "*.md".
        if (ext.is_string()) gtk_file_filter_add_pattern(filter, ("*." + ext.get<std::string>()).c_str());
      }
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// Owned by whichever callback is pending. A reveal may pass the same object through two of them,
// on_show_items and then on_launched.
struct LaunchAnswer {
  Responder responder;
  std::string fallback_uri;  // the folder to open when the file manager does not answer
};

// The last step of each launch, whether started directly or as the fallback of a reveal, so the
// pending answer is freed here on success and failure alike.
void on_launched(GObject*, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<LaunchAnswer*>(data);
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri_finish(result, &error)) {
    pending->responder.resolve(nullptr);
  } else {
    pending->responder.reject_message(fmt::format("cannot open: {}", error ? error->message : "unknown reason"));
  }
  if (error) g_error_free(error);
  delete pending;
}

// Exactly one of two things happens to the pending answer: a reply resolves and deletes it here,
// or an error hands it on, still unanswered, to on_launched. Deleting it on the error path would
// leave that callback a dangling pointer.
void on_show_items(GObject* source, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<LaunchAnswer*>(data);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply) {
    g_variant_unref(reply);
    pending->responder.resolve(nullptr);
    delete pending;
    return;
  }
  if (error) g_error_free(error);
  // No file manager on the bus: the folder itself is opened.
  std::string folder = pending->fallback_uri;
  g_app_info_launch_default_for_uri_async(folder.c_str(), nullptr, nullptr, on_launched, pending);
}

}  // namespace

// Each built-in branch either answers at once or gives a copy of the responder to a callback.
// Other names go to facilities(), and the call is rejected here when run returns false.
void GtkShell::run_facility(const std::string& name, Invocation&& inv) {
  Responder responder = inv.responder;
  if (name == "event.listen") {
    // fetch_add returns the value before the increment, so successive calls get different ids.
    // Nothing is stored under the id here, which is why unlisten just acknowledges.
    responder.resolve(next_listener_.fetch_add(1));
  } else if (name == "event.unlisten") {
    responder.resolve(nullptr);
  } else if (name == "event.emit" || name == "event.emit_to") {
    std::string event = string_arg(inv, "event");
    if (event.empty()) return responder.reject_message(invalid_args_text("event", name, "a non-empty string"));
    const json* payload = inv.arg("payload");
    std::string text = payload ? base::compact_json_lossy(*payload) : std::string("null");
    if (name == "event.emit") {
      (void)emit(event, std::move(text));
    } else {
      emit_to(string_arg(inv, "target"), event, std::move(text));
    }
    // The answer does not wait for delivery: emit_to merely queues its work, and a target that
    // matches no window still resolves with null.
    responder.resolve(nullptr);
  } else if (name == "dialog.message" || name == "dialog.confirm") {
    // When an answerer is set, it supplies the result from the name and arguments, and no dialog
    // is created.
    if (dialog_answerer_) return responder.resolve(dialog_answerer_(name, inv.args));
    Window* w = find_window(inv.window_label);
    const bool confirm = name == "dialog.confirm";
    // The page's text is passed as an argument of "%s", never as the format, so a message like
    // "50% done" is shown as it is.
    GtkWidget* dialog = gtk_message_dialog_new(w ? w->window : nullptr, GTK_DIALOG_DESTROY_WITH_PARENT,
                                               confirm ? GTK_MESSAGE_QUESTION : message_type(string_arg(inv, "kind")),
                                               confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
                                               string_arg(inv, "message").c_str());
    if (std::string title = string_arg(inv, "title"); !title.empty())
      gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    // The parentheses around the new expression are needed: g_signal_connect is a macro, and the
    // comma inside the braces would otherwise split its arguments.
    g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), (new PendingAnswer{responder, false}));
    gtk_widget_show(dialog);
  } else if (name == "dialog.open" || name == "dialog.save") {
    if (dialog_answerer_) return responder.resolve(dialog_answerer_(name, inv.args));
    Window* w = find_window(inv.window_label);
    const bool save = name == "dialog.save";
    const bool directory = !save && bool_arg(inv, "directory");
    const bool multiple = !save && bool_arg(inv, "multiple");
    GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                              : GTK_FILE_CHOOSER_ACTION_OPEN;
    std::string title = string_arg(inv, "title");
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(),
                                                                w ? w->window : nullptr, action, nullptr, nullptr);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_select_multiple(fc, multiple);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
    // An existing folder is where the chooser starts. Otherwise a save to "/home/u/a.txt" starts
    // in "/home/u" and proposes the name "a.txt", which works for a file that does not exist yet,
    // while an open selects the file itself.
    if (std::string start = string_arg(inv, "defaultPath"); !start.empty()) {
      if (g_file_test(start.c_str(), G_FILE_TEST_IS_DIR)) {
        gtk_file_chooser_set_current_folder(fc, start.c_str());
      } else if (save) {
        gchar* folder = g_path_get_dirname(start.c_str());
        gchar* base = g_path_get_basename(start.c_str());
        gtk_file_chooser_set_current_folder(fc, folder);
        gtk_file_chooser_set_current_name(fc, base);
        g_free(base);
        g_free(folder);
      } else {
        gtk_file_chooser_set_filename(fc, start.c_str());
      }
    }
    add_filters(fc, inv.arg("filters"));
    g_signal_connect(chooser, "response", G_CALLBACK(on_chooser_response), (new PendingAnswer{responder, multiple}));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  } else if (name == "opener.open_url") {
    std::string url = string_arg(inv, "url");
    // The scope check is made on the same string that is launched below.
    if (!config_.grant.url_allowed(url)) return responder.reject_message(url_not_in_scope_text(url));
    g_app_info_launch_default_for_uri_async(url.c_str(), nullptr, nullptr, on_launched,
                                            new LaunchAnswer{responder, {}});
  } else if (name == "opener.open_path") {
    std::string path = string_arg(inv, "path");
    if (path.empty() || path[0] != '/')
      return responder.reject_message(invalid_args_text("path", name, "an absolute path"));
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (!uri) return responder.reject_message(invalid_args_text("path", name, "an absolute path"));
    g_app_info_launch_default_for_uri_async(uri, nullptr, nullptr, on_launched, new LaunchAnswer{responder, {}});
    g_free(uri);
  } else if (name == "opener.reveal_item_in_dir") {
    std::string path = string_arg(inv, "path");
    gchar* uri = path.empty() || path[0] != '/' ? nullptr : g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (!uri) return responder.reject_message(invalid_args_text("path", name, "an absolute path"));
    gchar* folder = g_path_get_dirname(path.c_str());
    gchar* folder_uri = g_filename_to_uri(folder, nullptr, nullptr);
    auto* pending = new LaunchAnswer{responder, folder_uri ? folder_uri : ""};
    g_free(folder_uri);
    g_free(folder);
    GDBusConnection* bus = app_ ? g_application_get_dbus_connection(G_APPLICATION(app_)) : nullptr;
    if (!bus) {
      g_app_info_launch_default_for_uri_async(pending->fallback_uri.c_str(), nullptr, nullptr, on_launched, pending);
    } else {
      const gchar* uris[] = {uri, nullptr};
      // After 5000 ms without a reply the call ends in an error, and on_show_items opens the
      // folder instead. The variant copies the strings of uris, so uri can be freed while the call
      // is under way.
      g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                             "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                             G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, on_show_items, pending);
    }
    g_free(uri);
  } else if (!facilities().run(name, inv)) {
    responder.reject_message(facility_not_available_text(name));
  }
}

// The script is built before posting, because name is a view that may not outlive this call. The
// windows are looked up when the queue runs the task, so one closed in between is skipped. A
// target can match a window's label or its webview's, and each match gets the event.
void GtkShell::emit_to(const std::string& target, std::string_view name, std::string payload) {
  queue_.post([this, target, script = event_dispatch_script(name, payload)] {
    for (auto& [_, w] : windows_) {
      if (w->label != target && w->webview_label != target) continue;
      webkit_web_view_evaluate_javascript(w->view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
    }
  });
}

}  // namespace scrivlane::platform::gtk
