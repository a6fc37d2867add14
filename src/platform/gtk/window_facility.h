// The window facilities of the page ("window.*"): reading a window's place, size, title, theme
// and states, the monitors and the pointer, and the three changes the page may make: its title,
// fullscreen, and maximisation toggled as the title bar does.
//
// Every place and size is answered in physical pixels: the toolkit's logical pixels times the
// scale factor of the window (for a monitor, of that monitor). Shapes: a position {x, y}, a size
// {width, height}, a monitor {name, position, size, workArea: {position, size}, scaleFactor}
// (name null when the display tells none).
//
// Every call may name its window with "label" (a string); without it the call acts on the window
// it came from. A label that names no window is refused with "window {label} not found".
//
// Calls and answers:
//   window.list {}: the labels of every window, in label order.
//   window.available_monitors {}: every monitor; window.current_monitor {label?}: the monitor the
//     window is on, or null; window.primary_monitor {}: the primary monitor, or null;
//     window.monitor_from_point {x, y} (physical): the monitor holding the point, or null.
//   window.inner_position / window.outer_position {label?}: the client area's / the frame's top
//     left corner on the screen; window.inner_size / window.outer_size {label?}: their sizes.
//   window.scale_factor {label?}: a number. window.title {label?}: a string.
//   window.theme {label?}: "dark" when the toolkit prefers a dark theme or the theme in effect is a
//     dark variant, else "light".
//   window.cursor_position {label?}: the pointer's position on the screen.
//   window.is_focused, is_visible, is_enabled (sensitive), is_decorated, is_closable (deletable),
//     is_resizable, is_maximizable (resizable), is_minimizable (always), is_maximized,
//     is_minimized, is_fullscreen, is_always_on_top (kept above) {label?}: a boolean.
//   window.activity_name, window.scene_identifier: refused, these exist on mobile systems only.
//   window.toggle_maximize {label?}, window.set_title {label?, title},
//     window.set_fullscreen {label?, fullscreen: boolean}: null once asked of the window manager.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/shell/shell_invoke.h"

namespace scrivlane::platform::gtk {

// One window of the shell as these facilities see it.
struct HostWindow {
  std::string label;
  std::string webview_label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
};

// What the window and web-view facilities ask of the shell. Main thread only.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  // Every window, in label order.
  virtual std::vector<HostWindow> host_windows() const = 0;
  // The changes go through the shell's own paths, so that its menu entries and its interface
  // see the same state. `label` names an existing window.
  virtual void set_title(const std::string& label, const std::string& title) = 0;
  virtual void toggle_maximize(const std::string& label) = 0;
  virtual void set_fullscreen(const std::string& label, bool on) = 0;
};

// A rectangle in the toolkit's logical pixels.
struct LogicalRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// A monitor as the display describes it.
struct MonitorInfo {
  std::optional<std::string> name;
  LogicalRect geometry;
  LogicalRect work_area;
  int scale_factor = 1;
};

nlohmann::json physical_position(int x, int y, int scale_factor);
nlohmann::json physical_size(int width, int height, int scale_factor);

// The monitor's answer, in physical pixels.
nlohmann::json monitor_json(const MonitorInfo& monitor);

// The index of the first monitor whose physical rectangle holds the physical point; nullopt when
// none does.
std::optional<size_t> monitor_at(const std::vector<MonitorInfo>& monitors, double x, double y);

// "dark" when `prefer_dark` or the theme name is a dark variant ("Adwaita-dark",
// "Adwaita:dark", any case), else "light".
std::string theme_of(bool prefer_dark, std::string_view theme_name);

// Runs `name` when it is a window facility and answers through `responder`; false, with nothing
// answered, otherwise. `call.window_label` is the window acted on when the call names none.
bool run_window_facility(WindowHost& host, std::string_view name, const Invocation& call, const Responder& responder);

}  // namespace scrivlane::platform::gtk
