// The web-view facilities of the page ("webview.*"): listing the web views, reading a view's
// place and size in its window, the developer tools, and the zoom factor.
//
// Places and sizes are physical pixels (logical pixels times the window's scale factor): a
// position {x, y} of the view's top left corner in its window's client area, a size {width,
// height}. Every call but the list may name its web view with "label" (a string); without it the
// call acts on the view it came from. A label that names no view is refused with
// "webview {label} not found".
//
// Calls and answers:
//   webview.list {}: [{label, windowLabel}] for every view, in window label order.
//   webview.position / webview.size {label?}: the view's allocation in its window.
//   webview.toggle_devtools {label?}: the view's developer extras are switched on and its inspector
//     is shown, or closed when it is open; null.
//   webview.set_zoom {label?, scaleFactor}: the zoom level, a finite number greater than zero; null.
#pragma once

#include <string_view>

#include "platform/gtk/window_facility.h"
#include "platform/shell/shell_invoke.h"

namespace scrivlane::platform::gtk {

// Runs `name` when it is a web-view facility and answers through `responder`; false, with
// nothing answered, otherwise.
bool run_webview_facility(WindowHost& host, std::string_view name, const Invocation& call, const Responder& responder);

}  // namespace scrivlane::platform::gtk
