/*
 * Turns GTK's drag signals on a web view into page events by way of a small state machine. The
 * first motion asks for the URI list, on_data reads it and either announces the drag or refuses
 * it, and a drop asks for the list again before it is reported. The four handlers share one
 * DropSite, whose phase decides what each signal means.
 */
#include "platform/gtk/file_drop.h"

#include <memory>

namespace scrivlane::platform::gtk {

std::vector<std::string> file_paths_of_uri_list(std::string_view list) {
  std::vector<std::string> paths;
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find('\n', start);
    // A last line without a line end runs to the end of the list; start then becomes size + 1,
    // which ends the loop.
    if (end == std::string_view::npos) end = list.size();
    std::string line(list.substr(start, end - start));
    start = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\0')) line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    gchar* host = nullptr;
    gchar* path = g_filename_from_uri(line.c_str(), &host, nullptr);
    const bool local = host == nullptr || std::string_view(host) == "localhost";
    if (path && local) paths.emplace_back(path);
    g_free(path);
    g_free(host);
  }
  return paths;
}

namespace {

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

bool carries_uri_list(GdkDragContext* context) {
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next) {
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list_atom()) return true;
  }
  return false;
}

// The state of the drag over one view.
struct DropSite {
  // A taken drag goes from Idle to Reading while its list is fetched, then to Inside once the page
  // knows of it, or to Refused when no local file was found. Dropping waits for the list that a
  // drop asked for. Leaving or finishing leads back to Idle.
  enum class Phase { Idle, Reading, Inside, Refused, Dropping };

  DragEventSink sink;
  Phase phase = Phase::Idle;
  std::vector<std::string> paths;
  int x = 0;
  int y = 0;
  guint leave_source = 0;  // the leave that a drop may still take over

  // nlohmann reads a list of string-keyed pairs as an object, so x 10 and y 20 give {"x": 10, "y":
  // 20}.
  nlohmann::json position() const { return {{"x", x}, {"y", y}}; }

  void left() {
    phase = Phase::Idle;
    paths.clear();
    sink("drag-leave", nullptr);
  }
};

void free_site(gpointer data, GClosure*) {
  auto* site = static_cast<DropSite*>(data);
  // A leave still waiting in the idle queue would run on the deleted site.
  if (site->leave_source) g_source_remove(site->leave_source);
  delete site;
}

gboolean on_motion(GtkWidget* view, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto* site = static_cast<DropSite*>(data);
  if (site->phase == DropSite::Phase::Idle) {
    // Text or a link dragged inside the page stays the view's own.
    if (!carries_uri_list(context) || gtk_drag_get_source_widget(context) == view) return FALSE;
    // The phase is set before the data is requested, so on_data recognises the reply as its own
    // whenever it arrives.
    site->phase = DropSite::Phase::Reading;
    site->x = x;
    site->y = y;
    gtk_drag_get_data(view, context, uri_list_atom(), time);
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
  }
  if (site->phase == DropSite::Phase::Refused) {
    gdk_drag_status(context, GdkDragAction{}, time);
    return TRUE;
  }
  // The position is kept up to date while the list is still being read, so "drag-enter" carries
  // the latest one. GTK may repeat a motion at the same point; that gives no "drag-over".
  const bool moved = site->x != x || site->y != y;
  site->x = x;
  site->y = y;
  if (site->phase == DropSite::Phase::Inside && moved) site->sink("drag-over", {{"position", site->position()}});
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

gboolean on_delayed_leave(gpointer data) {
  auto* site = static_cast<DropSite*>(data);
  // The source ends when this returns, so its id is cleared first; on_drop and free_site would
  // otherwise remove a source that is gone.
  site->leave_source = 0;
  const bool entered = site->phase == DropSite::Phase::Inside || site->phase == DropSite::Phase::Reading;
  if (entered) {
    site->left();
  } else {
    site->phase = DropSite::Phase::Idle;
  }
  return G_SOURCE_REMOVE;
}

void on_leave(GtkWidget* view, GdkDragContext*, guint, gpointer data) {
  auto* site = static_cast<DropSite*>(data);
  if (site->phase == DropSite::Phase::Idle) return;
  // The toolkit sends a leave before every drop: the leave waits, and a drop that follows at
  // once takes it over and sends it after its own event.
  if (!site->leave_source) site->leave_source = g_idle_add(on_delayed_leave, site);
  g_signal_stop_emission_by_name(view, "drag-leave");
}

gboolean on_drop(GtkWidget* view, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto* site = static_cast<DropSite*>(data);
  if (site->phase == DropSite::Phase::Idle) return FALSE;
  // Cancelling the waiting leave keeps "drag-leave" behind "drag-drop": on_data sends it through
  // left() once the drop is done.
  if (site->leave_source) {
    g_source_remove(site->leave_source);
    site->leave_source = 0;
  }
  if (site->phase == DropSite::Phase::Refused) {
    gtk_drag_finish(context, FALSE, FALSE, time);
    site->phase = DropSite::Phase::Idle;
    return TRUE;
  }
  site->x = x;
  site->y = y;
  site->phase = DropSite::Phase::Dropping;
  gtk_drag_get_data(view, context, uri_list_atom(), time);
  return TRUE;
}

void on_data(GtkWidget* view, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint time,
             gpointer user_data) {
  auto* site = static_cast<DropSite*>(user_data);
  if (site->phase != DropSite::Phase::Reading && site->phase != DropSite::Phase::Dropping) return;
  // The data is ours: the view never sees it, so it never navigates to a dropped file.
  g_signal_stop_emission_by_name(view, "drag-data-received");
  std::vector<std::string> paths;
  // A failed transfer has length -1 and leaves paths empty, the same as a list without local
  // files.
  if (gtk_selection_data_get_length(data) > 0) {
    const guchar* bytes = gtk_selection_data_get_data(data);
    paths = file_paths_of_uri_list(std::string_view(reinterpret_cast<const char*>(bytes),
                                                    static_cast<size_t>(gtk_selection_data_get_length(data))));
  }
  if (site->phase == DropSite::Phase::Reading) {
    if (paths.empty()) {
      site->phase = DropSite::Phase::Refused;
      return;
    }
    site->paths = paths;
    site->phase = DropSite::Phase::Inside;
    site->sink("drag-enter", {{"paths", site->paths}, {"position", site->position()}});
    return;
  }
  const bool ok = !paths.empty();
  if (ok) site->sink("drag-drop", {{"paths", paths}, {"position", site->position()}});
  // The third argument is FALSE so that the source is not asked to delete the files: a drop
  // copies. A failed drop is finished too, as the source waits for it.
  gtk_drag_finish(context, ok, FALSE, time);
  site->left();
}

}  // namespace

void take_file_drags(GtkWidget* view, DragEventSink sink) {
  auto* site = new DropSite{};
  site->sink = std::move(sink);
  // The first handler owns the site and frees it with the view.
  g_signal_connect_data(view, "drag-motion", G_CALLBACK(on_motion), site, free_site, GConnectFlags{});
  // These three borrow the site without a destroy notify, so it is deleted once. Disconnecting the
  // motion handler alone would free it under them.
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), site);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), site);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), site);
}

}  // namespace scrivlane::platform::gtk
