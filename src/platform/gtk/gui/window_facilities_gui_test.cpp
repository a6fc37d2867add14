// The window and web-view facilities through the real shell and channel, under a window manager
// (tests/gui/gui-session with GUI_SESSION_WM=1): the reading facilities answer their shapes for
// the configured window on Xvfb's 1920x1200 screen; the title set reads back, also from the X
// window; fullscreen and maximisation change the window's state, from the page and from the
// default menu's entries (Zoom, Toggle Full Screen, Hide and Show All, Minimize); the zoom is set
// and a zoom of 0 refused; the developer tools open and close; an unknown label is refused. After each change the
// page's next call answers.
#include <brotli/encode.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/gtk/gtk_shell.h"
#include "platform/shell/facility_catalogue.h"

// Last: the X headers define plain names (None, Status, True) as macros.
#include <gdk/gdkx.h>

namespace scrivlane::platform::gtk {
namespace {

using nlohmann::json;

// Compresses at quality 5 into a string sized for the worst case and returns just the bytes
// written. A failed compression marks the test as failed but does not stop it.
std::string brotli(std::string_view text) {
  size_t size = BrotliEncoderMaxCompressedSize(text.size());
  std::string out(size, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                                    reinterpret_cast<const uint8_t*>(text.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  // The encoder has overwritten `size` with the real length, so the unused rest of the worst-case
  // buffer is cut off here.
  out.resize(size);
  return out;
}

// `settle` and `menu` answer true once the window has reached the state asked for (the test
// waits on it natively, so that the page need not run while its window is hidden), false when
// the deadline passes first.
constexpr std::string_view kPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"></head><body><script>
const api = window.__SCRIVLANE_INTERNALS__;
const r = {};
const w = (name, args = {}) => api.invoke('window.' + name, args);
const refusal = (p) => p.then(() => 'answered', (e) => e);
(async () => {
  r.cursor = await api.invoke('point', { x: 123, y: 45 }).then(() => w('cursor_position'));
  r.list = await w('list');
  r.webviews = await api.invoke('webview.list', {});
  r.innerSize = await w('inner_size');
  r.outerSize = await w('outer_size');
  r.innerPosition = await w('inner_position');
  r.outerPosition = await w('outer_position');
  r.scale = await w('scale_factor');
  r.monitors = await w('available_monitors');
  r.current = await w('current_monitor');
  r.primary = await w('primary_monitor');
  r.atPoint = await w('monitor_from_point', { x: 1919, y: 1199 });
  r.offScreen = await w('monitor_from_point', { x: 1920, y: 10 });
  r.theme = await w('theme');
  r.states = {};
  for (const s of ['focused', 'visible', 'enabled', 'decorated', 'closable', 'resizable', 'maximizable',
                   'minimizable', 'maximized', 'minimized', 'fullscreen', 'always_on_top']) {
    r.states[s] = await w('is_' + s, { label: 'main' });
  }
  r.mobile = await refusal(w('activity_name'));
  r.unknown = await refusal(w('title', { label: 'other' }));
  r.unknownSet = await refusal(w('set_fullscreen', { label: 'other', fullscreen: true }));
  r.unknownView = await refusal(api.invoke('webview.size', { label: 'other' }));
  r.viewPosition = await api.invoke('webview.position', {});
  r.viewSize = await api.invoke('webview.size', { label: 'main' });

  await w('set_title', { title: 'Draft — chapter one' });
  r.titleSettled = await api.invoke('settle', { what: 'title', want: 'Draft — chapter one' });
  r.title = await w('title');

  await api.invoke('webview.set_zoom', { scaleFactor: 1.5 });
  r.zoom = await api.invoke('zoom', {});
  r.zeroZoom = await refusal(api.invoke('webview.set_zoom', { scaleFactor: 0 }));
  r.zoomAfter = await api.invoke('zoom', {});

  const steps = [];
  const step = async (name, action, read) => {
    const settled = await action();
    steps.push({ name, settled, read: await w(read) });
  };
  const facility = (name, args, what, want) => () => w(name, args).then(() => api.invoke('settle', { what, want }));
  const entry = (item, what, want) => () => api.invoke('menu', { item, what, want });
  await step('fullscreen on', facility('set_fullscreen', { fullscreen: true }, 'fullscreen', true), 'is_fullscreen');
  await step('fullscreen off', facility('set_fullscreen', { fullscreen: false }, 'fullscreen', false), 'is_fullscreen');
  await step('toggle to maximised', facility('toggle_maximize', {}, 'maximized', true), 'is_maximized');
  await step('toggle back', facility('toggle_maximize', {}, 'maximized', false), 'is_maximized');
  await step('Zoom', entry('Zoom', 'maximized', true), 'is_maximized');
  await step('Zoom again', entry('Zoom', 'maximized', false), 'is_maximized');
  await step('Toggle Full Screen', entry('Toggle Full Screen', 'fullscreen', true), 'is_fullscreen');
  await step('Toggle Full Screen again', entry('Toggle Full Screen', 'fullscreen', false), 'is_fullscreen');
  await step('Hide', entry('Hide Scrivlane', 'visible', false), 'is_visible');
  await step('Show All', entry('Show All', 'visible', true), 'is_visible');
  await step('Minimize', entry('Minimize', 'minimized', true), 'is_minimized');
  r.steps = steps;
  r.devtools = await api.invoke('webview.toggle_devtools', {}).then(() => api.invoke('devtools', {}));
  r.inspectorOpen = await api.invoke('settle', { what: 'inspector', want: true });
  r.inspectorClosed = await api.invoke('webview.toggle_devtools', {}).then(() => api.invoke('settle', { what: 'inspector', want: false }));
  // Left open: the shell closes it as it ends.
  r.inspectorAgain = await api.invoke('webview.toggle_devtools', {}).then(() => api.invoke('settle', { what: 'inspector', want: true }));
  await api.invoke('report', r);
})();
</script></body></html>)HTML";

// Appends the widget and then everything below it, depth first, so a parent comes before its
// children. The two searches below take the first match in this order.
void collect(GtkWidget* widget, std::vector<GtkWidget*>& out) {
  out.push_back(widget);
  if (GTK_IS_MENU_ITEM(widget)) {
    // A submenu is attached to its item and is not one of its container children, so it has to be
    // followed separately. Without this step no entry inside a menu would be found.
    if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(widget))) collect(sub, out);
  }
  if (GTK_IS_CONTAINER(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* c = children; c; c = c->next) collect(GTK_WIDGET(c->data), out);
    // Frees the list nodes alone; the widgets still belong to their container.
    g_list_free(children);
  }
}

// Returns the first menu item whose label equals `label` exactly, or null when there is none. The
// search reaches nested entries because collect() follows submenus.
GtkMenuItem* item_labelled(GtkWidget* root, std::string_view label) {
  std::vector<GtkWidget*> all;
  collect(root, all);
  for (GtkWidget* w : all) {
    // An item may have no label, and a null pointer must not reach the string comparison.
    if (GTK_IS_MENU_ITEM(w) && gtk_menu_item_get_label(GTK_MENU_ITEM(w)) &&
        label == gtk_menu_item_get_label(GTK_MENU_ITEM(w)))
      return GTK_MENU_ITEM(w);
  }
  return nullptr;
}

// Returns the first web view below `root`, or null when there is none.
WebKitWebView* view_in(GtkWidget* root) {
  std::vector<GtkWidget*> all;
  collect(root, all);
  for (GtkWidget* w : all) {
    if (WEBKIT_IS_WEB_VIEW(w)) return WEBKIT_WEB_VIEW(w);
  }
  return nullptr;
}

// The window manager's title of the X window, as a client of the X server reads it.
std::string x_title(GtkWindow* window) {
  ::Window xid = gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(window)));
  // xprop prints a line such as `_NET_WM_NAME = "Draft"`; `-notype` leaves the property's type out
  // of it.
  std::string command = fmt::format("xprop -id {} -notype _NET_WM_NAME", xid);
  gchar* out = nullptr;
  // Waits for xprop to end, which holds up the calling thread meanwhile. If the program cannot be
  // started, the answer is an empty title.
  if (!g_spawn_command_line_sync(command.c_str(), &out, nullptr, nullptr, nullptr)) return {};
  std::string text = out ? out : "";
  g_free(out);
  // Takes what lies between the first and the last quote, so a quote inside the title does not end
  // it early. In `_NET_WM_NAME = "Draft"` the quotes are at 15 and 21, which gives 5 characters
  // from 16. Output without two quotes, as for a missing property, gives an empty string.
  const auto open = text.find('"'), close = text.rfind('"');
  return open == std::string::npos || close <= open ? std::string() : text.substr(open + 1, close - open - 1);
}

// Tests the state GDK holds for the window's surface, not what was last requested. A window
// without a surface yet has none of the states.
bool has_state(GtkWindow* window, GdkWindowState state) {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  return surface && (gdk_window_get_state(surface) & state) != 0;
}

// Answers `answer` with true once `reached` holds, polled on the main loop, or with false after
// 20 s, a deadline only a fault reaches.
void answer_when(std::function<bool()> reached, Responder answer) {
  // Lives on the heap because the polling goes on after answer_when() has returned. The timeout
  // callback owns it and deletes it once it has answered.
  struct Wait {
    std::function<bool()> reached;
    Responder answer;
    gint64 deadline;
  };
  // The monotonic clock counts microseconds and ignores changes of the system time, so the
  // deadline cannot jump.
  auto* wait = new Wait{std::move(reached), std::move(answer), g_get_monotonic_time() + 20 * G_USEC_PER_SEC};
  // The first check comes about 10 ms later from the main loop, never within this call, so the
  // loop can process the requested change between checks.
  g_timeout_add(
      10,
      +[](gpointer data) -> gboolean {
        auto* w = static_cast<Wait*>(data);
        // The condition is read before the clock, so a state reached just at the deadline still
        // answers true.
        const bool done = w->reached();
        if (!done && g_get_monotonic_time() < w->deadline) return G_SOURCE_CONTINUE;
        w->answer.resolve(done);
        // Deleting and removing the source belong together: another tick would use the freed
        // pointer.
        delete w;
        return G_SOURCE_REMOVE;
      },
      wait);
}

// The page drives the test: it calls facilities and the helper commands of the handler below,
// gathers what it saw in one object and sends that as `report`, which ends the loop. The
// expectations run after run() has returned, against that object alone.
TEST(WindowFacilitiesGui, ThePageReadsAndChangesItsWindow) {
  // Without a window manager no request changes a window's state (the ctest entry starts one).
  if (std::string_view(g_getenv("GUI_SESSION_WM") ? g_getenv("GUI_SESSION_WM") : "") != "1")
    GTEST_SKIP() << "needs a window manager: run under tests/gui/gui-session with GUI_SESSION_WM=1";
  // Grants the page in `main` every window and web-view facility of the catalogue, so a facility
  // added to either area is covered without a change here.
  std::vector<GrantEntry> entries;
  for (const auto& f : facility_catalogue()) {
    if (f.area == FacilityArea::Window || f.area == FacilityArea::Webview)
      entries.push_back(GrantEntry{std::string(f.name), "main", PageContent::Local});
  }
  auto grant = FacilityGrant::resolve(entries, {});
  ASSERT_TRUE(grant) << grant.error().text();
  ShellConfig config;
  config.product_name = "Scrivlane";
  config.version = "0.16.0";
  config.identifier = "com.velto.scrivlane.windowtest";
  // Later steps depend on these values: the handler finds the window by the title "Scrivlane", and
  // the size checks expect a client area of 800 by 600.
  config.windows.push_back(WindowConfig{"main", "main", "Scrivlane", "scrivlane://localhost/", 800, 600});
  std::string page = brotli(kPage);
  config.frontend.add("/index.html", EmbeddedFile{page, "text/html"});
  config.grant = std::move(*grant);

  auto shell = std::make_shared<GtkShell>();
  json report;
  GtkWindow* main = nullptr;
  std::string x_title_seen;
  // Serves the page's helper commands and returns true for those it handles, even when the answer
  // follows later. The variables above are captured by reference and must stay alive for as long
  // as the loop runs.
  shell->set_invoke_handler([&](Shell& app, Invocation&& inv) {
    // Looked up on the first command and then kept. The page changes the title later, after which
    // a search for "Scrivlane" would no longer find the window.
    if (!main) {
      GList* list = gtk_window_list_toplevels();
      for (GList* l = list; l; l = l->next) {
        const char* title = gtk_window_get_title(GTK_WINDOW(l->data));
        if (title && std::string_view(title) == "Scrivlane") main = GTK_WINDOW(l->data);
      }
      // The list is ours to free, the windows in it are not.
      g_list_free(list);
    }
    if (!main) {
      ADD_FAILURE() << "no main window";
      return false;
    }
    const json* what = inv.arg("what");
    const json* want = inv.arg("want");
    // Builds the condition to poll from `what` and `want`. Both are copied, since the polling
    // outlives this invocation; a missing argument becomes a JSON null. `settle` and `menu` are
    // the commands that call it, so the others may leave both out.
    auto reached = [&, main, what = what ? *what : json(), want = want ? *want : json()]() -> std::function<bool()> {
      // Each poll stores the title it read, so the last one seen is at hand for the failure
      // message after the loop.
      if (what == "title") return [&, main, want] { return (x_title_seen = x_title(main)) == want; };
      // Comparing with `want` lets one condition serve both directions: with `want` false, a
      // window that has left fullscreen gives false == false, which counts as reached.
      if (what == "fullscreen") return [main, want] { return has_state(main, GDK_WINDOW_STATE_FULLSCREEN) == want; };
      if (what == "maximized") return [main, want] { return has_state(main, GDK_WINDOW_STATE_MAXIMIZED) == want; };
      if (what == "minimized") return [main, want] { return has_state(main, GDK_WINDOW_STATE_ICONIFIED) == want; };
      if (what == "inspector")
        return [main, want] {
          // The inspector counts as open while it has a web view of its own.
          WebKitWebInspector* inspector = webkit_web_view_get_inspector(view_in(GTK_WIDGET(main)));
          return (webkit_web_inspector_get_web_view(inspector) != nullptr) == want;
        };
      if (what == "visible")
        return [main, want] { return (gtk_widget_get_visible(GTK_WIDGET(main)) != FALSE) == want; };
      // The test fails here, but the condition holds at once, so the page goes on to its report
      // without waiting out the deadline.
      ADD_FAILURE() << "no condition " << what;
      return [] { return true; };
    };
    if (inv.command == "point") {
      // With `--sync` xdotool returns after the pointer has moved, so the page's following
      // `cursor_position` call reads the new place.
      std::string command =
          fmt::format("xdotool mousemove --sync {} {}", inv.args["x"].get<int>(), inv.args["y"].get<int>());
      gint status = -1;
      // Both parts are needed: the call returns true once the program could be run, and the exit
      // status tells whether it succeeded.
      EXPECT_TRUE(g_spawn_command_line_sync(command.c_str(), nullptr, nullptr, &status, nullptr) && status == 0);
      inv.responder.resolve(nullptr);
    } else if (inv.command == "settle") {
      // Returns at once; the page's promise stays pending until the poll answers it.
      answer_when(reached(), inv.responder);
    } else if (inv.command == "menu") {
      GtkMenuItem* item = item_labelled(GTK_WIDGET(main), inv.args["item"].get<std::string>());
      if (!item) {
        ADD_FAILURE() << "no menu entry " << inv.args["item"];
        // Answered even on failure, as the page awaits this promise and would otherwise never send
        // its report.
        inv.responder.resolve(false);
        return true;
      }
      // Activates the entry as a click would, then polls for its effect.
      gtk_menu_item_activate(item);
      answer_when(reached(), inv.responder);
    } else if (inv.command == "zoom") {
      // Read from WebKit itself, so that the zoom check does not rest on the facility that set it.
      inv.responder.resolve(webkit_web_view_get_zoom_level(view_in(GTK_WIDGET(main))));
    } else if (inv.command == "devtools") {
      WebKitWebView* view = view_in(GTK_WIDGET(main));
      inv.responder.resolve(webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view)) != FALSE);
    } else if (inv.command == "report") {
      // Keeps the results and answers the page before asking the shell to end; exit code 0 marks a
      // completed run.
      report = inv.args;
      inv.responder.resolve(nullptr);
      app.exit(0);
    } else {
      return false;
    }
    return true;
  });
  ASSERT_TRUE(shell->build(config));
  // Shared by the test's thread and the watchdog, hence atomic.
  std::atomic<bool> finished{false};
  std::thread watchdog([&] {
    // Waits up to about 180 s (1800 times 100 ms) in short sleeps, so that the join after a normal
    // run takes no more than roughly one sleep.
    for (int i = 0; i < 1800 && !finished; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Ends a stuck run with code 3, which the check after the join tells apart from the report's
    // 0.
    if (!finished) shell->exit(3);
  });
  int code = shell->run([](Shell&, RunEvent&) {});
  // Set before the join, or the join would wait out the watchdog's full time. The join in turn
  // comes before the assertion, which may leave the function: destroying a thread not yet joined
  // ends the process.
  finished = true;
  watchdog.join();
  ASSERT_EQ(code, 0) << "the page did not report in time";

  EXPECT_EQ(report["cursor"], (json{{"x", 123}, {"y", 45}}));
  EXPECT_EQ(report["list"], json({"main"}));
  EXPECT_EQ(report["webviews"], json::parse(R"([{"label": "main", "windowLabel": "main"}])"));
  EXPECT_EQ(report["innerSize"], (json{{"width", 800}, {"height", 600}}));
  const json& outer = report["outerSize"];
  // The width may equal 800 because a frame need not have side borders, while the title bar must
  // make the height greater. The positions below follow the same reasoning.
  EXPECT_GE(outer["width"].get<int>(), 800) << outer;
  EXPECT_GT(outer["height"].get<int>(), 600) << "the window manager's frame has a title bar: " << outer;
  EXPECT_LE(report["outerPosition"]["x"].get<int>(), report["innerPosition"]["x"].get<int>());
  EXPECT_LT(report["outerPosition"]["y"].get<int>(), report["innerPosition"]["y"].get<int>());
  EXPECT_EQ(report["scale"], 1.0);
  // The current monitor is checked in full once and then serves as the expected value for the
  // other monitor calls.
  const json& monitor = report["current"];
  EXPECT_EQ(monitor["position"], (json{{"x", 0}, {"y", 0}}));
  EXPECT_EQ(monitor["size"], (json{{"width", 1920}, {"height", 1200}}));
  EXPECT_EQ(monitor["scaleFactor"], 1.0);
  EXPECT_TRUE(monitor.contains("name") && monitor.contains("workArea")) << monitor;
  EXPECT_EQ(report["monitors"], json::array({monitor}));
  EXPECT_EQ(report["primary"], monitor);
  EXPECT_EQ(report["atPoint"], monitor);
  // The columns run from 0 to 1919, so x = 1920 is the first one outside and no monitor is
  // answered.
  EXPECT_EQ(report["offScreen"], nullptr);
  EXPECT_TRUE(report["theme"] == "light" || report["theme"] == "dark") << report["theme"];
  json states = report["states"];
  // Whether the window has the focus is up to the session, so just the type is checked. The entry
  // is then removed so that the remaining states can be compared as one object.
  EXPECT_TRUE(states["focused"].is_boolean());
  states.erase("focused");
  EXPECT_EQ(states, json::parse(R"({"visible": true, "enabled": true, "decorated": true, "closable": true,
    "resizable": true, "maximizable": true, "minimizable": true, "maximized": false, "minimized": false,
    "fullscreen": false, "always_on_top": false})"));
  EXPECT_EQ(report["mobile"], "window.activity_name exists on mobile systems only");
  EXPECT_EQ(report["unknown"], "window other not found");
  EXPECT_EQ(report["unknownSet"], "window other not found");
  EXPECT_EQ(report["unknownView"], "webview other not found");
  // The view sits below the menu bar and fills the rest of the client area.
  const int bar = report["viewPosition"]["y"].get<int>();
  EXPECT_EQ(report["viewPosition"]["x"], 0);
  EXPECT_GT(bar, 0);
  // With a menu bar of 25 pixels, for example, the view must be 575 high.
  EXPECT_EQ(report["viewSize"], (json{{"width", 800}, {"height", 600 - bar}}));

  EXPECT_EQ(report["titleSettled"], true) << "the X window's title: " << x_title_seen;
  EXPECT_EQ(report["title"], "Draft — chapter one");
  EXPECT_EQ(report["zoom"], 1.5);
  EXPECT_EQ(report["zeroZoom"],
            "invalid args `scaleFactor` for command `webview.set_zoom`: a finite number greater than zero");
  // The refused zoom of 0 must leave the earlier 1.5 in place.
  EXPECT_EQ(report["zoomAfter"], 1.5);

  // `settled` says that the native state reached the wanted value, so it is true even where a
  // state is switched off; `read` is what the facility answered afterwards. For "fullscreen off"
  // that means true and false.
  const json want_steps = json::parse(R"([
    {"name": "fullscreen on", "settled": true, "read": true},
    {"name": "fullscreen off", "settled": true, "read": false},
    {"name": "toggle to maximised", "settled": true, "read": true},
    {"name": "toggle back", "settled": true, "read": false},
    {"name": "Zoom", "settled": true, "read": true},
    {"name": "Zoom again", "settled": true, "read": false},
    {"name": "Toggle Full Screen", "settled": true, "read": true},
    {"name": "Toggle Full Screen again", "settled": true, "read": false},
    {"name": "Hide", "settled": true, "read": false},
    {"name": "Show All", "settled": true, "read": true},
    {"name": "Minimize", "settled": true, "read": true}])");
  EXPECT_EQ(report["steps"], want_steps);
  EXPECT_EQ(report["devtools"], true);
  EXPECT_EQ(report["inspectorOpen"], true);
  EXPECT_EQ(report["inspectorClosed"], true);
  EXPECT_EQ(report["inspectorAgain"], true);
}

}  // namespace
}  // namespace scrivlane::platform::gtk
