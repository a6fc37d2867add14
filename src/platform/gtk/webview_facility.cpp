/*
 * Serves the page's calls about its web views by matching the name against a fixed table, then
 * running one function that answers with JSON or an error. That function takes the host's window
 * list once, reads the arguments, finds the view by label and branches on the name. The list call
 * returns before any label is read. Geometry goes through the pixel helpers shared with the window
 * calls.
 */
#include "platform/gtk/webview_facility.h"

#include <algorithm>

#include <fmt/format.h>

#include "platform/gtk/facility_args.h"

namespace scrivlane::platform::gtk {

namespace {

using nlohmann::json;

constexpr std::string_view kWebviewFacilities[] = {"webview.list", "webview.position", "webview.size",
                                                   "webview.toggle_devtools", "webview.set_zoom"};

base::Result<json> run_call(WindowHost& host, std::string_view name, const Invocation& call) {
  const std::vector<HostWindow> windows = host.host_windows();
  if (name == "webview.list") {
    json out = json::array();
    for (const auto& w : windows) out.push_back({{"label", w.webview_label}, {"windowLabel", w.label}});
    return out;
  }
  // The arguments are read before the view is looked up or touched.
  double zoom = 1;
  // Read ahead of the label, so a bad factor is the error reported even when the label names no
  // view.
  if (name == "webview.set_zoom") {
    auto factor = read_positive_number_arg(call, name, "scaleFactor");
    if (!factor) return std::unexpected(factor.error());
    zoom = *factor;
  }
  auto label = read_optional_string_arg(call, name, "label");
  if (!label) return std::unexpected(label.error());
  const std::string& wanted = label->has_value() ? **label : call.webview_label;
  auto it =
      std::find_if(windows.begin(), windows.end(), [&](const HostWindow& w) { return w.webview_label == wanted; });
  if (it == windows.end()) return base::fail(fmt::format("webview {} not found", wanted));
  GtkWidget* view = GTK_WIDGET(it->view);
  const int scale = gtk_widget_get_scale_factor(view);
  if (name == "webview.position") {
    int x = 0, y = 0;
    // Translation fails while a widget is unrealized; the view's allocation then stands in. A view
    // 30 logical pixels down at scale 2 answers y 60.
    if (!gtk_widget_translate_coordinates(view, GTK_WIDGET(it->window), 0, 0, &x, &y)) {
      GtkAllocation a;
      gtk_widget_get_allocation(view, &a);
      x = a.x;
      y = a.y;
    }
    return physical_position(x, y, scale);
  }
  if (name == "webview.size") {
    GtkAllocation a;
    gtk_widget_get_allocation(view, &a);
    return physical_size(a.width, a.height, scale);
  }
  if (name == "webview.toggle_devtools") {
    // The inspector needs this setting before it can show; closing leaves it on.
    webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(it->view), TRUE);
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(it->view);
    // The inspector has a view of its own only while it is open.
    if (webkit_web_inspector_get_web_view(inspector)) {
      webkit_web_inspector_close(inspector);
    } else {
      webkit_web_inspector_show(inspector);
    }
    return json(nullptr);
  }
  // No name test here: a name added to the table without its own branch would reset the zoom to 1.
  webkit_web_view_set_zoom_level(it->view, zoom);
  return json(nullptr);
}

}  // namespace

bool run_webview_facility(WindowHost& host, std::string_view name, const Invocation& call, const Responder& responder) {
  if (std::find(std::begin(kWebviewFacilities), std::end(kWebviewFacilities), name) == std::end(kWebviewFacilities))
    return false;
  answer_outcome(responder, run_call(host, name, call));
  return true;
}

}  // namespace scrivlane::platform::gtk
