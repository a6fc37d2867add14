// A real drag of two files from a source window of the test to a drop target, with the pointer
// moved by the X server's test extension (xdotool): the target reports entering with both paths,
// moving, dropping with both paths and leaving, in that order, and the view's own drop handler
// never sees the data. Run inside tests/gui/gui-session.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/gtk/file_drop.h"
#include "platform/gtk/testing/main_loop_wait.h"

namespace scrivlane::platform::gtk {
namespace {

using nlohmann::json;
using testing::pump_until;

// Runs xdotool with `args` and waits for it while the main loop keeps running.
bool xdotool(std::vector<std::string> args) {
  // The pointers lead into `program` and `args`, which is why both are held by value: the strings
  // must stay alive and unmoved until the spawn call returns. The list ends with a null pointer,
  // as argv requires.
  std::vector<char*> argv;
  std::string program = "xdotool";
  argv.push_back(program.data());
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  GPid pid = 0;
  // Without G_SPAWN_DO_NOT_REAP_CHILD GLib would reap the child itself, and the child watch below
  // could not obtain its exit status.
  if (!g_spawn_async(nullptr, argv.data(), nullptr, GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                     nullptr, nullptr, &pid, nullptr))
    return false;
  struct Exit {
    bool done = false;
    int status = -1;
  };
  // Shared between this call and the watch, so a watch that fires after `pump_until` has given up
  // still writes to live memory. The watch's destroy notify deletes its own share.
  auto exit = std::make_shared<Exit>();
  g_child_watch_add_full(
      G_PRIORITY_DEFAULT, pid,
      +[](GPid child, gint wait_status, gpointer data) {
        auto& state = **static_cast<std::shared_ptr<Exit>*>(data);
        state.done = true;
        state.status = wait_status;
        g_spawn_close_pid(child);
      },
      new std::shared_ptr<Exit>(exit), +[](gpointer data) { delete static_cast<std::shared_ptr<Exit>*>(data); });
  // A wait status of 0 means a normal exit with code 0; a wait that ends without `done` counts as
  // failure too.
  return pump_until([&] { return exit->done; }) && exit->status == 0;
}

// Supplies the dragged data: two file URIs and one https URI. The test expects only the two file
// paths, with the second percent-decoded: "%E5%A2%A8%20two.md" becomes "墨 two.md".
void give_uris(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  const gchar* uris[] = {"file:///tmp/one.md", "file:///tmp/%E5%A2%A8%20two.md", "https://x.example/", nullptr};
  gtk_selection_data_set_uris(data, const_cast<gchar**>(uris));
}

void note_data(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData*, guint, guint, gpointer seen) {
  *static_cast<bool*>(seen) = true;
}

struct Screen {
  int x = 0;
  int y = 0;
};

// Gives root-window coordinates, as xdotool expects. An event box has a GdkWindow of its own, so
// the allocation's x and y are not added: a 300 by 300 box with origin (400, 0) gives (550, 150).
// The widget must be realized first.
Screen centre_of(GtkWidget* widget) {
  int x = 0, y = 0;
  gdk_window_get_origin(gtk_widget_get_window(widget), &x, &y);
  GtkAllocation a;
  gtk_widget_get_allocation(widget, &a);
  return {x + a.width / 2, y + a.height / 2};
}

TEST(FileDropGui, ADragOfTwoFilesGivesEnterOverDropLeave) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";

  GtkWidget* source_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* source = gtk_event_box_new();
  gtk_widget_set_size_request(source, 200, 200);
  gtk_container_add(GTK_CONTAINER(source_window), source);
  gtk_window_move(GTK_WINDOW(source_window), 0, 0);
  gtk_drag_source_set(source, GDK_BUTTON1_MASK, nullptr, 0, GDK_ACTION_COPY);
  gtk_drag_source_add_uri_targets(source);
  g_signal_connect(source, "drag-data-get", G_CALLBACK(give_uris), nullptr);

  GtkWidget* target_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* target = gtk_event_box_new();
  gtk_widget_set_size_request(target, 300, 300);
  gtk_container_add(GTK_CONTAINER(target_window), target);
  gtk_window_move(GTK_WINDOW(target_window), 400, 0);
  // With no default behaviours, GTK neither answers the motion, requests the data nor finishes the
  // drop by itself; that is left to the target's handlers.
  gtk_drag_dest_set(target, GtkDestDefaults{}, nullptr, 0, GDK_ACTION_COPY);
  gtk_drag_dest_add_uri_targets(target);
  // The view's own handler, which must never see a file drag's data.
  bool view_saw_data = false;
  // Connected "after", it runs behind ordinary handlers, even ones connected later, so it stays
  // silent if one of them stops the emission.
  g_signal_connect_after(target, "drag-data-received", G_CALLBACK(note_data), &view_saw_data);

  std::vector<std::pair<std::string, json>> events;
  take_file_drags(target, [&](std::string_view event, json payload) { events.emplace_back(event, payload); });

  gtk_widget_show_all(source_window);
  gtk_widget_show_all(target_window);
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(source) && gtk_widget_get_mapped(target); }));
  while (gtk_events_pending()) gtk_main_iteration();

  Screen from = centre_of(source);
  Screen to = centre_of(target);
  auto move = [&](int x, int y) { return xdotool({"mousemove", std::to_string(x), std::to_string(y)}); };
  ASSERT_TRUE(move(from.x, from.y));
  // The button stays down across the separate xdotool runs until the mouseup, which makes the
  // moves one drag.
  ASSERT_TRUE(xdotool({"mousedown", "1"}));
  // Past the drag threshold, then over the target in steps.
  for (int step = 1; step <= 4; ++step) ASSERT_TRUE(move(from.x + step * 10, from.y));
  // Visits x offsets -30, -20, -10 and 0 from the centre, well inside the target, and drains
  // pending events after each move.
  for (int step = 0; step < 4; ++step) {
    ASSERT_TRUE(move(to.x - 30 + step * 10, to.y));
    pump_until([&] { return !gtk_events_pending(); });
  }
  // Releasing earlier could drop before any "drag-over" was reported.
  ASSERT_TRUE(pump_until([&] { return events.size() >= 2; })) << "no enter and move seen";
  ASSERT_TRUE(xdotool({"mouseup", "1"}));
  ASSERT_TRUE(pump_until([&] { return !events.empty() && events.back().first == "drag-leave"; }));

  ASSERT_GE(events.size(), 4u);
  const std::vector<std::string> paths = {"/tmp/one.md", "/tmp/墨 two.md"};
  EXPECT_EQ(events.front().first, "drag-enter");
  EXPECT_EQ(events.front().second["paths"].get<std::vector<std::string>>(), paths);
  EXPECT_TRUE(events.front().second["position"]["x"].is_number());
  // Checks everything between the enter and the final drop and leave: with five events, indices 1
  // and 2.
  for (size_t i = 1; i + 2 < events.size(); ++i) {
    EXPECT_EQ(events[i].first, "drag-over");
    EXPECT_TRUE(events[i].second["position"].is_object());
  }
  const auto& drop = events[events.size() - 2];
  EXPECT_EQ(drop.first, "drag-drop");
  EXPECT_EQ(drop.second["paths"].get<std::vector<std::string>>(), paths);
  // The leave event carries a null payload, with neither paths nor position.
  EXPECT_EQ(events.back().second, nullptr);
  EXPECT_FALSE(view_saw_data);

  gtk_widget_destroy(source_window);
  gtk_widget_destroy(target_window);
}

}  // namespace
}  // namespace scrivlane::platform::gtk
