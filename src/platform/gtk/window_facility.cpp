/*
 * Answers the page's questions about windows, monitors, theme and pointer, and passes title,
 * fullscreen and maximize changes on to the host. A name found in the table gets a short-lived
 * call object, which settles the calls that need no window first, then resolves the target by
 * label and either changes it through the host or reads its GTK state. Coordinates from GTK are
 * logical and leave here multiplied by a scale factor. The JSON, hit-test and theme helpers at the
 * end work on plain values, with no GTK objects.
 */
#include "platform/gtk/window_facility.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "platform/gtk/facility_args.h"
#include "platform/shell/shell_texts.h"

namespace scrivlane::platform::gtk {

namespace {

using nlohmann::json;

// The length test must come first, since stepping back from the end of a shorter text would leave
// its buffer. Characters are cast to unsigned char because tolower is undefined for negative
// values.
bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(), text.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                    [](char a, char b) {
                      return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
                    });
}

// Copies what is needed out of the GdkMonitor in logical pixels, so the result doesn't depend on
// the monitor staying connected. The name stays unset when the monitor reports no model.
MonitorInfo info_of(GdkMonitor* monitor) {
  MonitorInfo info;
  if (const char* model = gdk_monitor_get_model(monitor)) info.name = model;
  GdkRectangle r;
  gdk_monitor_get_geometry(monitor, &r);
  info.geometry = {r.x, r.y, r.width, r.height};
  gdk_monitor_get_workarea(monitor, &r);
  info.work_area = {r.x, r.y, r.width, r.height};
  info.scale_factor = gdk_monitor_get_scale_factor(monitor);
  return info;
}

json monitor_or_null(GdkMonitor* monitor) { return monitor ? monitor_json(info_of(monitor)) : json(nullptr); }

// A null display counts as having no monitors, so callers get an empty list instead of an error.
std::vector<MonitorInfo> monitors_of(GdkDisplay* display) {
  std::vector<MonitorInfo> out;
  const int n = display ? gdk_display_get_n_monitors(display) : 0;
  for (int i = 0; i < n; ++i) {
    if (GdkMonitor* m = gdk_display_get_monitor(display, i)) out.push_back(info_of(m));
  }
  return out;
}

// The window facilities this file serves; every other "window." name is none of them.
constexpr std::string_view kWindowFacilities[] = {"window.list",
                                                  "window.available_monitors",
                                                  "window.current_monitor",
                                                  "window.primary_monitor",
                                                  "window.monitor_from_point",
                                                  "window.inner_position",
                                                  "window.outer_position",
                                                  "window.inner_size",
                                                  "window.outer_size",
                                                  "window.scale_factor",
                                                  "window.title",
                                                  "window.theme",
                                                  "window.cursor_position",
                                                  "window.is_focused",
                                                  "window.is_visible",
                                                  "window.is_enabled",
                                                  "window.is_decorated",
                                                  "window.is_closable",
                                                  "window.is_resizable",
                                                  "window.is_maximizable",
                                                  "window.is_minimizable",
                                                  "window.is_maximized",
                                                  "window.is_minimized",
                                                  "window.is_fullscreen",
                                                  "window.is_always_on_top",
                                                  "window.activity_name",
                                                  "window.scene_identifier",
                                                  "window.toggle_maximize",
                                                  "window.set_title",
                                                  "window.set_fullscreen"};

// The state lives on the GdkWindow, which doesn't exist until the widget is realized; before that
// each state reads as false.
bool has_state(GtkWindow* window, GdkWindowState state) {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  return surface && (gdk_window_get_state(surface) & state) != 0;
}

// One call in progress. It holds references and a view of the name, not copies, so it must not
// outlive the arguments it was built from; it is used as a temporary for that reason.
class WindowCall {
 public:
  WindowCall(WindowHost& host, std::string_view name, const Invocation& call) : host_(host), name_(name), call_(call) {}

  base::Result<json> run();

 private:
  // The window the call names with "label", else the calling one.
  base::Result<HostWindow> target() const {
    // A label of the wrong type is an error and doesn't fall back to the calling window; the
    // fallback is for an absent one. The match is returned as a copy, so it stays usable after the
    // host's list is gone.
    auto label = read_optional_string_arg(call_, name_, "label");
    if (!label) return std::unexpected(label.error());
    const std::string& wanted = label->has_value() ? **label : call_.window_label;
    for (auto& w : host_.host_windows()) {
      if (w.label == wanted) return w;
    }
    return base::fail(fmt::format("window {} not found", wanted));
  }

  base::Result<json> read(const HostWindow& w);

  WindowHost& host_;
  std::string_view name_;
  const Invocation& call_;
};

// Answers from GTK's current state and changes nothing. The surface is null for an unrealized
// window, and the branches that use it have to allow for that.
base::Result<json> WindowCall::read(const HostWindow& w) {
  GtkWindow* window = w.window;
  GtkWidget* widget = GTK_WIDGET(window);
  GdkWindow* surface = gtk_widget_get_window(widget);
  const int scale = gtk_widget_get_scale_factor(widget);
  if (name_ == "window.current_monitor") {
    if (!surface) return json(nullptr);
    return monitor_or_null(gdk_display_get_monitor_at_window(gdk_window_get_display(surface), surface));
  }
  if (name_ == "window.inner_position" || name_ == "window.outer_position") {
    int x = 0, y = 0;
    // Without a surface there is no frame to measure, so inner and outer position get the same
    // answer from GTK's own record.
    if (!surface) {
      gtk_window_get_position(window, &x, &y);
    } else if (name_ == "window.inner_position") {
      gdk_window_get_origin(surface, &x, &y);
    } else {
      // The frame extents include the window manager's border and title bar, while the origin
      // above is that of the window's own surface.
      GdkRectangle frame;
      gdk_window_get_frame_extents(surface, &frame);
      x = frame.x;
      y = frame.y;
    }
    return physical_position(x, y, scale);
  }
  if (name_ == "window.inner_size" || name_ == "window.outer_size") {
    int width = 0, height = 0;
    // As with positions, inner and outer size are equal until the window is realized.
    if (!surface) {
      gtk_window_get_size(window, &width, &height);
    } else if (name_ == "window.inner_size") {
      width = gdk_window_get_width(surface);
      height = gdk_window_get_height(surface);
    } else {
      GdkRectangle frame;
      gdk_window_get_frame_extents(surface, &frame);
      width = frame.width;
      height = frame.height;
    }
    return physical_size(width, height, scale);
  }
  if (name_ == "window.scale_factor") return json(static_cast<double>(scale));
  if (name_ == "window.title") {
    const char* title = gtk_window_get_title(window);
    return json(title ? title : "");
  }
  if (name_ == "window.theme") {
    // GTK_THEME, when set, is the theme in effect whatever the settings name.
    gboolean prefer_dark = FALSE;
    gchar* setting = nullptr;
    g_object_get(gtk_settings_get_for_screen(gtk_widget_get_screen(widget)), "gtk-application-prefer-dark-theme",
                 &prefer_dark, "gtk-theme-name", &setting, nullptr);
    // An empty GTK_THEME counts as unset. The chosen name is copied into a string before the
    // setting is freed, and a value such as Adwaita:dark is recognised by its suffix.
    const char* forced = g_getenv("GTK_THEME");
    std::string theme = forced && *forced ? forced : (setting ? setting : "");
    g_free(setting);
    return json(theme_of(prefer_dark, theme));
  }
  if (name_ == "window.cursor_position") {
    // The window serves just to find the display: the position is in root coordinates and is
    // answered even when the pointer is outside the window.
    GdkDisplay* display = gtk_widget_get_display(widget);
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return base::fail("the display has no pointer");
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // Scaled by the monitor at the pointer, which may differ from the window's own scale: 500 on a
    // monitor of scale 2 gives 1000.
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
    return physical_position(x, y, monitor ? gdk_monitor_get_scale_factor(monitor) : 1);
  }
  if (name_ == "window.is_focused") return json(gtk_window_is_active(window) != FALSE);
  // This is the widget's own flag, so a minimized window still reads as visible.
  if (name_ == "window.is_visible") return json(gtk_widget_get_visible(widget) != FALSE);
  if (name_ == "window.is_enabled") return json(gtk_widget_get_sensitive(widget) != FALSE);
  if (name_ == "window.is_decorated") return json(gtk_window_get_decorated(window) != FALSE);
  if (name_ == "window.is_closable") return json(gtk_window_get_deletable(window) != FALSE);
  // GTK 3 has no separate maximizable property, so the resizable flag answers both names.
  if (name_ == "window.is_resizable" || name_ == "window.is_maximizable")
    return json(gtk_window_get_resizable(window) != FALSE);
  if (name_ == "window.is_minimizable") return json(true);  // an X11 window manager iconifies any window
  if (name_ == "window.is_maximized") return json(gtk_window_is_maximized(window) != FALSE);
  if (name_ == "window.is_minimized") return json(has_state(window, GDK_WINDOW_STATE_ICONIFIED));
  if (name_ == "window.is_fullscreen") return json(has_state(window, GDK_WINDOW_STATE_FULLSCREEN));
  if (name_ == "window.is_always_on_top") return json(has_state(window, GDK_WINDOW_STATE_ABOVE));
  // Reached by a name that is in the table but has no branch here or in run, so a forgotten branch
  // shows up as an error.
  return base::fail(facility_not_available_text(name_));
}

// The order matters: calls that concern no single window come first and never look at a label, so
// a wrong one can't make them fail.
base::Result<json> WindowCall::run() {
  if (name_ == "window.activity_name" || name_ == "window.scene_identifier")
    return base::fail(fmt::format("{} exists on mobile systems only", name_));
  if (name_ == "window.list") {
    json labels = json::array();
    for (const auto& w : host_.host_windows()) labels.push_back(w.label);
    return labels;
  }
  if (name_ == "window.available_monitors" || name_ == "window.primary_monitor" ||
      name_ == "window.monitor_from_point") {
    GdkDisplay* display = gdk_display_get_default();
    // With no default display this answers null, the monitor list is empty, and no point lies on a
    // monitor.
    if (name_ == "window.primary_monitor")
      return display ? monitor_or_null(gdk_display_get_primary_monitor(display)) : json(nullptr);
    std::vector<MonitorInfo> monitors = monitors_of(display);
    if (name_ == "window.available_monitors") {
      json out = json::array();
      for (const auto& m : monitors) out.push_back(monitor_json(m));
      return out;
    }
    // The point is checked even when there are no monitors, so malformed coordinates give an error
    // and not null.
    auto point = read_point_args(call_, name_);
    if (!point) return std::unexpected(point.error());
    auto found = monitor_at(monitors, point->x, point->y);
    return found ? monitor_json(monitors[*found]) : json(nullptr);
  }
  // The arguments are read before the window is looked up or touched.
  if (name_ == "window.set_title") {
    auto title = read_string_arg(call_, name_, "title");
    if (!title) return std::unexpected(title.error());
    auto w = target();
    if (!w) return std::unexpected(w.error());
    // Changes go to the host by label instead of to the GtkWindow directly.
    host_.set_title(w->label, *title);
    return json(nullptr);
  }
  if (name_ == "window.set_fullscreen") {
    auto on = read_bool_arg(call_, name_, "fullscreen");
    if (!on) return std::unexpected(on.error());
    auto w = target();
    if (!w) return std::unexpected(w.error());
    host_.set_fullscreen(w->label, *on);
    return json(nullptr);
  }
  auto w = target();
  if (!w) return std::unexpected(w.error());
  // Handled before read, which is kept free of side effects.
  if (name_ == "window.toggle_maximize") {
    host_.toggle_maximize(w->label);
    return json(nullptr);
  }
  return read(*w);
}

}  // namespace

// Widened to 64 bits before multiplying, so a large coordinate can't overflow int. At scale 2,
// (100, -50) becomes (200, -100).
json physical_position(int x, int y, int scale_factor) {
  return {{"x", static_cast<int64_t>(x) * scale_factor}, {"y", static_cast<int64_t>(y) * scale_factor}};
}

json physical_size(int width, int height, int scale_factor) {
  return {{"width", static_cast<int64_t>(width) * scale_factor},
          {"height", static_cast<int64_t>(height) * scale_factor}};
}

// Both rectangles are multiplied by the monitor's own scale: one at logical x 1920 with scale 2
// reports x 3840. A monitor without a name gets null, not an empty string.
json monitor_json(const MonitorInfo& m) {
  const int s = m.scale_factor;
  return {{"name", m.name ? json(*m.name) : json(nullptr)},
          {"position", physical_position(m.geometry.x, m.geometry.y, s)},
          {"size", physical_size(m.geometry.width, m.geometry.height, s)},
          {"workArea",
           {{"position", physical_position(m.work_area.x, m.work_area.y, s)},
            {"size", physical_size(m.work_area.width, m.work_area.height, s)}}},
          {"scaleFactor", static_cast<double>(s)}};
}

// Takes a physical point and scales each rectangle as monitor_json does, so reported positions can
// be passed back in. Right and bottom edges are excluded: with two monitors 1920 wide side by side
// at scale 1, x 1919.5 is on the first and x 1920 on the second. Where scaled rectangles overlap,
// as on mirrored monitors, the lowest index wins; a point in a gap between them gives nullopt.
std::optional<size_t> monitor_at(const std::vector<MonitorInfo>& monitors, double x, double y) {
  for (size_t i = 0; i < monitors.size(); ++i) {
    const LogicalRect& g = monitors[i].geometry;
    const double s = monitors[i].scale_factor;
    const double left = g.x * s, top = g.y * s;
    if (x >= left && x < left + g.width * s && y >= top && y < top + g.height * s) return i;
  }
  return std::nullopt;
}

// The marker has to end the name: Adwaita-dark and Adwaita:dark are dark, Adwaita-dark-extra is
// light. An empty name is light unless the preference is set.
std::string theme_of(bool prefer_dark, std::string_view theme_name) {
  const bool dark =
      prefer_dark || ends_with_ignoring_case(theme_name, "-dark") || ends_with_ignoring_case(theme_name, ":dark");
  return dark ? "dark" : "light";
}

// The table is checked before the responder is touched, so after false the caller can offer the
// name elsewhere. After true the outcome, value or error, has been handed to the responder.
bool run_window_facility(WindowHost& host, std::string_view name, const Invocation& call, const Responder& responder) {
  if (std::find(std::begin(kWindowFacilities), std::end(kWindowFacilities), name) == std::end(kWindowFacilities))
    return false;
  answer_outcome(responder, WindowCall(host, name, call).run());
  return true;
}

}  // namespace scrivlane::platform::gtk
