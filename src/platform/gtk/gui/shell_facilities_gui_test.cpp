// The facilities through the real shell and channel: a page makes an image and a menu (a
// submenu, a check item, a separator, an icon, "CmdOrCtrl+K"), makes it the application's menu;
// the bar shows it, an item activated and its accelerator pressed reach the page's listener with
// the id, the check item toggles, the shell's menu model follows, and About opens its dialog.
// Run inside tests/gui/gui-session.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/gtk/gtk_shell.h"
#include "platform/gtk/testing/main_loop_wait.h"
#include "platform/gtk/testing/page_harness.h"
#include "platform/gtk/testing/widget_search.h"

namespace scrivlane::platform::gtk {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using testing::menu_item_labelled;

// Runs two pages in a real shell, each a script that plays one half of the test while GTK code
// plays the other. A page first registers its listeners, then invokes "press" or "drag"; the
// test's invoke handler answers that by acting on the widgets or the pointer, and hands other
// commands to take_report. The page then polls until the expected events have come and sends what
// it saw as one JSON report. The checks follow once run_with_deadline has returned, so the
// handlers can work on locals of the test by reference.
constexpr std::string_view kPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"></head><body><script>
const api = window.__SCRIVLANE_INTERNALS__;
const r = {};
const seen = [];
(async () => {
  await api.listen('menu-event', (e) => seen.push(e.payload));
  const px = [255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 10, 20, 30, 40];
  const img = await api.invoke('image.new', { rgba: px, width: 2, height: 2 });
  r.rgba = await api.invoke('image.rgba', { rid: img });
  r.size = await api.invoke('image.size', { rid: img });
  const mk = (kind, options) => api.invoke('menu.new', { kind, options }).then((d) => d.rid);
  const find = await mk('MenuItem', { id: 'find', text: 'Find', accelerator: 'CmdOrCtrl+K' });
  const wrap = await mk('Check', { id: 'wrap', text: 'Wrap', checked: false });
  const sep = await mk('Predefined', { item: 'Separator' });
  const pic = await mk('Icon', { id: 'pic', text: 'Picture', icon: img });
  const about = await mk('Predefined', { item: 'About' });
  const sub = await mk('Submenu', { text: 'Tools', items: [find, sep, wrap, pic, about] });
  const root = await mk('Menu', { items: [sub] });
  r.outOfRange = await api.invoke('menu.insert', { rid: sub, items: [find], position: 9 }).then(() => 'inserted', (e) => e);
  await api.invoke('menu.set_as_app_menu', { rid: root });
  await api.invoke('resources.close', { rid: img });  // the icon keeps its image
  await api.invoke('press', {});
  for (let i = 0; i < 200 && seen.length < 3; ++i) await new Promise((res) => setTimeout(res, 20));
  r.seen = seen;
  r.checked = await api.invoke('menu.is_checked', { rid: wrap });
  r.text = await api.invoke('menu.text', { rid: pic });
  await api.invoke('report', r);
})();
</script></body></html>)HTML";

TEST(ShellFacilitiesGui, APageMenuIsTheBarAndReportsItsItems) {
  std::vector<GrantEntry> entries{{"event.listen", "main", PageContent::Local},
                                  {"resources.close", "main", PageContent::Local}};
  // The image and menu commands get their grants from their areas; the two entries above cover the
  // other built-in commands that the page uses.
  for (GrantEntry& e : testing::area_grant_entries({FacilityArea::Images, FacilityArea::Menus}))
    entries.push_back(std::move(e));
  const testing::EmbeddedPage page(kPage);
  auto config = testing::page_shell_config(page, "com.velto.scrivlane.facilitiestest", 800, 600, entries);
  ASSERT_TRUE(config) << config.error().text();

  auto shell = std::make_shared<GtkShell>();
  json report;
  std::vector<std::string> handled;
  bool about_shown = false;
  // The ids are also recorded on the native side, so the page's list and this one can be compared
  // with the same expected order.
  shell->add_menu_event_handler([&](Shell&, std::string_view id) { handled.emplace_back(id); });
  shell->set_invoke_handler([&](Shell& app, Invocation&& inv) {
    if (inv.command == "press") {
      // The bar is drawn again once the loop is idle; the items are used after that.
      Responder answer = inv.responder;
      // The responder is copied into the callback because the invocation belongs to a call that
      // has returned by then. The page stays at its await until resolve is called below.
      testing::on_idle([&, answer]() mutable {
        GtkWindow* main = testing::toplevel_titled("Scrivlane");
        // A failed ASSERT leaves only this callback, before the press is resolved; it does not end
        // the test body.
        ASSERT_NE(main, nullptr);
        ASSERT_NE(menu_item_labelled(GTK_WIDGET(main), "Tools"), nullptr) << "the bar does not show the menu";
        gtk_menu_item_activate(menu_item_labelled(GTK_WIDGET(main), "Find"));
        gtk_menu_item_activate(menu_item_labelled(GTK_WIDGET(main), "Wrap"));
        EXPECT_TRUE(gtk_accel_groups_activate(G_OBJECT(main), GDK_KEY_k, GDK_CONTROL_MASK));
        gtk_menu_item_activate(menu_item_labelled(GTK_WIDGET(main), "About Scrivlane"));
        // The windows are searched directly after the activation, so the dialog must exist by the
        // time that call returns. The result is gathered over all toplevels, since the main window
        // is among them.
        for (GtkWindow* w : testing::toplevels()) about_shown = about_shown || GTK_IS_ABOUT_DIALOG(w);
        answer.resolve(nullptr);
      });
      return true;
    }
    return testing::take_report(app, inv, report);
  });
  ASSERT_TRUE(shell->build(*config));
  const int code = testing::run_with_deadline(*shell, 30s);
  ASSERT_EQ(code, 0) << "the page did not report in time";

  // The third pixel is blue with alpha 0 and the fourth has alpha 40. Both must keep their colour
  // values, which storage with premultiplied alpha would lose: (0, 0, 255, 0) would come back as
  // four zeros.
  EXPECT_EQ(report["rgba"], json({255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 10, 20, 30, 40}));
  EXPECT_EQ(report["size"], (json{{"width", 2}, {"height", 2}}));
  // The submenu has five entries, so 9 lies past its end. The page turns the rejection into a
  // plain value; a successful insert would read "inserted" here.
  EXPECT_EQ(report["outOfRange"], "menu position 9 is out of range");
  // "find" stands twice, once for the activation and once for Ctrl+K. The About item was activated
  // too but adds no id.
  EXPECT_EQ(report["seen"], json({"find", "wrap", "find"}));
  EXPECT_EQ(handled, (std::vector<std::string>{"find", "wrap", "find"}));
  EXPECT_EQ(report["checked"], true);
  EXPECT_EQ(report["text"], "Picture");
  EXPECT_TRUE(about_shown);
  Menu model = shell->menu();
  ASSERT_EQ(model.entries.size(), 1u);
  EXPECT_EQ(model.entries[0].label, "Tools");
  // Five children are Find, the separator, Wrap, Picture and About, so the rejected insert left
  // nothing behind.
  ASSERT_EQ(model.entries[0].children.size(), 5u);
  // The page wrote "CmdOrCtrl+K"; the model holds the form resolved for this platform.
  EXPECT_EQ(model.entries[0].children[0].accelerator, "Ctrl+K");
}

// All four listeners are in place before "drag" is invoked, so no early event is missed. The wait
// ends when the newest event is a drag-leave, or after 500 rounds of 20 ms, about 10 seconds,
// which leaves room for the report within the 30 second deadline. The address is noted beforehand
// to show afterwards that the page stayed where it was.
constexpr std::string_view kDropPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"></head><body style="margin:0;width:100vw;height:100vh"><script>
const api = window.__SCRIVLANE_INTERNALS__;
const seen = [];
(async () => {
  for (const name of ['drag-enter', 'drag-over', 'drag-drop', 'drag-leave']) {
    await api.listen(name, (e) => seen.push({ event: e.event, payload: e.payload }));
  }
  const href = location.href;
  await api.invoke('drag', {});
  for (let i = 0; i < 500 && !(seen.length && seen[seen.length - 1].event === 'drag-leave'); ++i) {
    await new Promise((res) => setTimeout(res, 20));
  }
  await api.invoke('report', { seen, sameUrl: location.href === href });
})();
</script></body></html>)HTML";

// GTK calls this when the drop target asks for the data. The array must end in a null pointer, and
// the cast only satisfies the C signature.
void give_uris(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  const gchar* uris[] = {"file:///tmp/one.md", "file:///tmp/two.md", nullptr};
  gtk_selection_data_set_uris(data, const_cast<gchar**>(uris));
}

gboolean start_on_map(GtkWidget*, GdkEvent*, gpointer start) {
  auto& run = *static_cast<std::function<void()>*>(start);
  // The function is taken out before it is called, so a second map event finds it empty. Without
  // that a new thread would be assigned over one that is still joinable, which ends the process.
  if (run) std::exchange(run, nullptr)();
  return FALSE;
}

TEST(ShellFacilitiesGui, FilesDroppedOnTheViewReachThePageAndNeverNavigate) {
  const std::vector<GrantEntry> entries{{"event.listen", "main", PageContent::Local}};
  const testing::EmbeddedPage page(kDropPage);
  auto config = testing::page_shell_config(page, "com.velto.scrivlane.droptest", 600, 400, entries);
  ASSERT_TRUE(config) << config.error().text();

  auto shell = std::make_shared<GtkShell>();
  json report;
  std::vector<std::string> loads;
  std::thread mover;
  GtkWidget* source_window = nullptr;
  std::function<void()> start_mover;
  shell->set_page_load_handler([&](Shell&, const PageLoadEvent& ev) { loads.push_back(ev.url); });
  shell->set_invoke_handler([&](Shell& app, Invocation&& inv) {
    if (inv.command == "drag") {
      GtkWindow* main = testing::toplevel_titled("Scrivlane");
      EXPECT_NE(main, nullptr);
      int mx = 0, my = 0;
      gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(main)), &mx, &my);
      GtkAllocation a;
      gtk_widget_get_allocation(GTK_WIDGET(main), &a);
      source_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
      GtkWidget* source = gtk_event_box_new();
      gtk_widget_set_size_request(source, 100, 100);
      gtk_container_add(GTK_CONTAINER(source_window), source);
      // The source window is placed 100 pixels to the right of the main window so that the two do
      // not overlap.
      gtk_window_move(GTK_WINDOW(source_window), mx + a.width + 100, my);
      gtk_drag_source_set(source, GDK_BUTTON1_MASK, nullptr, 0, GDK_ACTION_COPY);
      // The source was set up with no targets, so this call is what lets it offer URIs.
      gtk_drag_source_add_uri_targets(source);
      g_signal_connect(source, "drag-data-get", G_CALLBACK(give_uris), nullptr);
      // The start is the middle of the 100 by 100 source and the goal the middle of the main
      // window. With a 600 by 400 window at (0, 0) the source stands at (700, 0), the press falls
      // on (750, 50) and the goal is (300, 200).
      const int sx = mx + a.width + 150, sy = my + 50, tx = mx + a.width / 2, ty = my + a.height / 2;
      inv.responder.resolve(nullptr);
      // The pointer moves once the source window is on the screen.
      start_mover = [&mover, sx, sy, tx, ty] {
        // The commands block, so they run on a thread of their own while the main loop goes on
        // handling the drag. The coordinates are copied, as the handler that computed them has
        // returned by then.
        mover = std::thread([=] {
          auto run = [](const std::string& command) { EXPECT_EQ(std::system(command.c_str()), 0) << command; };
          run(fmt::format("xdotool mousemove --sync {} {} mousedown 1", sx, sy));
          // GTK starts a drag only when the pointer has moved far enough with the button down. The
          // four steps go 40 pixels to the left, which still lies inside the source.
          for (int step = 1; step <= 4; ++step) run(fmt::format("xdotool mousemove --sync {} {}", sx - step * 10, sy));
          // Several stops inside the view, from 30 pixels left of the goal up to the goal itself,
          // give the page motion to report before the drop.
          for (int step = 0; step < 4; ++step)
            run(fmt::format("xdotool mousemove --sync {} {} sleep 0.1", tx - 30 + step * 10, ty));
          run("xdotool mouseup 1");
        });
      };
      // Connected before the window is shown, or its first map event could be missed.
      g_signal_connect(source_window, "map-event", G_CALLBACK(start_on_map), &start_mover);
      gtk_widget_show_all(source_window);
      return true;
    }
    return testing::take_report(app, inv, report);
  });
  ASSERT_TRUE(shell->build(*config));
  const int code = testing::run_with_deadline(*shell, 30s);
  // Joined before any check can leave the test, because destroying a joinable thread terminates
  // the process. This also holds when the deadline has passed.
  if (mover.joinable()) mover.join();
  if (source_window) gtk_widget_destroy(source_window);
  ASSERT_EQ(code, 0) << "the page did not report in time";

  const json& seen = report["seen"];
  ASSERT_GE(seen.size(), 3u) << seen;
  const json paths = json::array({"/tmp/one.md", "/tmp/two.md"});
  EXPECT_EQ(seen.front()["event"], "drag-enter");
  EXPECT_EQ(seen.front()["payload"]["paths"], paths);
  EXPECT_EQ(seen[seen.size() - 2]["event"], "drag-drop");
  EXPECT_EQ(seen[seen.size() - 2]["payload"]["paths"], paths);
  EXPECT_EQ(seen.back()["event"], "drag-leave");
  // Everything between the first event and the last two must be motion. Writing i + 2 on the left
  // keeps the unsigned size from wrapping; with six events, indexes 1 to 3 are checked, with three
  // none.
  for (size_t i = 1; i + 2 < seen.size(); ++i) EXPECT_EQ(seen[i]["event"], "drag-over");
  EXPECT_EQ(report["sameUrl"], true);
  // The exact list matters: a navigation to a dropped file would add its URL here.
  EXPECT_EQ(loads, (std::vector<std::string>{"scrivlane://localhost/", "scrivlane://localhost/"}));
}

}  // namespace
}  // namespace scrivlane::platform::gtk
