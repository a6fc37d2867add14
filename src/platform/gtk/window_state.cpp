// The GTK shell's window-state persistence: each window's size, position and maximised flag,
// restored when the window is created and saved once its changes settle and at exit.
#include <cstdio>
#include <variant>

#include "files/staged_write.h"
#include "platform/gtk/gtk_shell.h"

namespace scrivlane::platform::gtk {

// Returns the settings of the first window-state plugin, or null when there is none. The pointer
// leads into plugins_ and is valid only as long as that entry stays in place.
const WindowStateSettings* GtkShell::window_state_settings() const {
  for (const auto& p : plugins_) {
    if (const auto* ws = std::get_if<WindowStatePlugin>(&p)) return &ws->settings;
  }
  return nullptr;
}

// True only with a plugin, a path to save to and a label absent from the denylist. Callers rely on
// this: after true, window_state_settings() is not null.
bool GtkShell::keeps_state(std::string_view label) const {
  const WindowStateSettings* settings = window_state_settings();
  if (!settings || window_state_path_.empty()) return false;
  for (const auto& denied : settings->denylist) {
    if (denied == label) return false;
  }
  return true;
}

void GtkShell::restore_window_state(Window& window) {
  if (!keeps_state(window.label) || window_state_settings()->skip_initial_state) return;
  auto it = window_states_.find(window.label);
  if (it == window_states_.end()) return;
  const WindowStateFlags& keep = window_state_settings()->states;
  const WindowGeometry& g = it->second;
  // A stored size without a positive width and height is skipped, leaving the window's default
  // size.
  if (keep.size && g.width > 0 && g.height > 0) gtk_window_set_default_size(window.window, g.width, g.height);
  if (keep.position) gtk_window_move(window.window, g.x, g.y);
  if (keep.maximized && g.maximized) gtk_window_maximize(window.window);
  // Seeds the normal rectangle, because note_window_state does not measure a maximised window and
  // would otherwise store an empty one.
  window.normal = g;
  window.maximized = g.maximized;
}

gboolean GtkShell::on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  for (auto& [_, w] : shell->windows_) {
    if (GTK_WIDGET(w->window) == widget) shell->note_window_state(*w);
  }
  // FALSE lets the event go on to the toolkit's other handlers.
  return FALSE;
}

// Measures only a visible window that is neither maximised nor fullscreen. Otherwise `normal`
// keeps the last ordinary rectangle: a 1000x700 window that is maximised is stored as 1000x700
// with the flag set.
void GtkShell::note_window_state(Window& window) {
  if (!keeps_state(window.label)) return;
  if (!window.maximized && !window.fullscreen && gtk_widget_get_visible(GTK_WIDGET(window.window))) {
    gtk_window_get_size(window.window, &window.normal.width, &window.normal.height);
    gtk_window_get_position(window.window, &window.normal.x, &window.normal.y);
  }
  WindowGeometry g = window.normal;
  g.maximized = window.maximized;
  auto it = window_states_.find(window.label);
  if (it != window_states_.end() && it->second == g) return;
  window_states_[window.label] = g;
  // Saved once the changes settle: a drag or a resize reports many steps.
  if (save_timer_ != 0) g_source_remove(save_timer_);
  // Each change restarts the wait: changes at 0, 100 and 300 ms lead to one save at about 700 ms.
  save_timer_ = g_timeout_add(400, on_save_timer, this);
}

gboolean GtkShell::on_save_timer(gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  // The id is cleared first, since this source ends with the return below and must not be removed
  // a second time by the save.
  shell->save_timer_ = 0;
  shell->save_window_states();
  return G_SOURCE_REMOVE;
}

void GtkShell::save_window_states() {
  if (save_timer_ != 0) {
    g_source_remove(save_timer_);
    save_timer_ = 0;
  }
  if (window_state_path_.empty()) return;
  for (auto& [_, w] : windows_) note_window_state(*w);
  // Noting the windows just above may have started the timer again; the write below already covers
  // those changes.
  if (save_timer_ != 0) {
    g_source_remove(save_timer_);
    save_timer_ = 0;
  }
  gchar* folder = g_path_get_dirname(window_state_path_.c_str());
  g_mkdir_with_parents(folder, 0700);
  g_free(folder);
  auto written = write_window_states(
      window_state_path_, window_states_,
      [](std::string_view path, std::string_view bytes) { return files::write_file_staged(path, bytes); });
  if (!written) std::fprintf(stderr, "cannot save the window state: %s\n", written.error().text().c_str());
}

}  // namespace scrivlane::platform::gtk
