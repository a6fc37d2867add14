// Tray icons over a real session bus: a status-notifier watcher that the test owns (on a
// connection of its own) sees the item register, reads its title, status, icon file and menu
// back over D-Bus, clicks an item, and sees the item go when the tray is removed; a tray whose
// first indicator never registered is registered by the next. Run inside tests/gui/gui-session
// (its own bus).
#include <dlfcn.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "platform/gtk/image_resource.h"
#include "platform/gtk/menu_widgets.h"
#include "platform/gtk/testing/main_loop_wait.h"
#include "platform/gtk/tray_icon.h"

namespace scrivlane::platform::gtk {
namespace {

using nlohmann::json;
using testing::pump_until;

// Plays the desktop's side of the tray protocol inside the test process, so that real tray items
// register with it and can be read back. Watcher answers the bus calls and keeps what was
// registered; OwnedWatcher gives it a connection and the well-known name, and has to be started
// before a tray is made. Both ends are served by the same main loop, so the helpers call
// asynchronously and pump the loop until an answer or a state arrives. The second test also steers
// the g_bus_get defined at the end through two counters, to make an indicator miss its chance to
// register.
constexpr const char* kWatcherXml = R"(<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
</interface></node>)";

struct Watcher {
  GDBusConnection* bus = nullptr;
  // Empty until a registration is accepted, which is what the tests wait for.
  std::string service;  // the registered item's bus name
  std::string path;     // and object path
  bool owned = false;
  int refuse = 0;  // registrations still to refuse
  int registrations = 0;

  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
    auto* w = static_cast<Watcher*>(self);
    if (std::string_view(method) == "RegisterStatusNotifierItem") {
      // Counted before the refusal is decided, so refused attempts are included.
      ++w->registrations;
      if (w->refuse > 0) {
        --w->refuse;
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "not now");
        // The error has already answered the invocation, and each one takes a single answer, so
        // the common reply below must not be reached.
        return;
      }
      const gchar* arg = nullptr;
      // The string is borrowed from params; assigning it to the std::string members keeps a copy.
      g_variant_get(params, "(&s)", &arg);
      // An item may register by object path or by bus name. A path such as "/a/b" from the sender
      // ":1.7" gives the service ":1.7" and that path; any other argument is taken as the bus
      // name, with the standard object path.
      if (arg[0] == '/') {
        w->service = sender;
        w->path = arg;
      } else {
        w->service = arg;
        w->path = "/StatusNotifierItem";
      }
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                          gpointer self) {
    auto* w = static_cast<Watcher*>(self);
    std::string_view p(name);
    // Reported without a host having to call in, as the test itself does the reading.
    if (p == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (p == "ProtocolVersion") return g_variant_new_int32(0);
    // The one readable property left is the list of items. The length is 0 while nothing is
    // registered, since the array would otherwise carry an empty name.
    const gchar* items[] = {w->service.c_str(), nullptr};
    return g_variant_new_strv(items, w->service.empty() ? 0 : 1);
  }
};

// The watcher on a connection of its own, owning its well-known name until it goes.
struct OwnedWatcher {
  // Its address is handed to the bus callbacks, so this object must stay where it is once start()
  // has run.
  Watcher watcher;
  GDBusNodeInfo* info = nullptr;
  guint owner = 0;

  bool start() {
    // The address is used to open a separate connection, as g_bus_get_sync would give the one
    // shared by the whole process.
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!address) return false;
    watcher.bus =
        g_dbus_connection_new_for_address_sync(address,
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, nullptr, nullptr);
    g_free(address);
    if (!watcher.bus) return false;
    info = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    static const GDBusInterfaceVTable vtable{Watcher::on_call, Watcher::on_get, nullptr, {}};
    // The object is exported before the name is requested, so whoever sees the name appear also
    // finds the object behind it. A result of 0 means failure.
    if (g_dbus_connection_register_object(watcher.bus, "/StatusNotifierWatcher", info->interfaces[0], &vtable, &watcher,
                                          nullptr, nullptr) == 0)
      return false;
    owner = g_bus_own_name_on_connection(
        watcher.bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, gpointer self) { static_cast<Watcher*>(self)->owned = true; }, nullptr,
        &watcher, nullptr);
    // The name is granted asynchronously; the callback sets owned while the loop is pumped.
    return pump_until([&] { return watcher.owned; });
  }
  // Each part is tested because start() can stop half way. The name is given up before the
  // connection closes, and it must be free again for the next watcher.
  ~OwnedWatcher() {
    if (owner) g_bus_unown_name(owner);
    if (info) g_dbus_node_info_unref(info);
    if (watcher.bus) {
      g_dbus_connection_close_sync(watcher.bus, nullptr, nullptr);
      g_object_unref(watcher.bus);
    }
  }
};

// A method call on the watcher's connection, answered while the main context runs.
GVariant* call(GDBusConnection* bus, const std::string& service, const std::string& path, const char* iface,
               const char* method, GVariant* params, std::string* error_text = nullptr) {
  struct Pending {
    bool done = false;
    GVariant* reply = nullptr;
    std::string error;
  } pending;
  // A synchronous call would block the loop on which the tray item has to answer, so the two would
  // wait for each other.
  g_dbus_connection_call(
      bus, service.c_str(), path.c_str(), iface, method, params, nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* p = static_cast<Pending*>(data);
        GError* error = nullptr;
        p->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (error) {
          p->error = error->message;
          g_error_free(error);
        }
        p->done = true;
      },
      &pending);
  EXPECT_TRUE(pump_until([&] { return pending.done; }));
  // Set to an empty string when the call succeeds, so no text from an earlier attempt remains.
  if (error_text) *error_text = pending.error;
  // The caller owns the reply and has to unref it; it is null when the call failed.
  return pending.reply;
}

std::string string_property(GDBusConnection* bus, const Watcher& w, const char* name) {
  GVariant* reply = call(bus, w.service, w.path, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
  // Failures come back as marker text, so that a comparison fails with a readable value or a poll
  // simply goes on.
  if (!reply) return "<none>";
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  std::string out =
      g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)
          ? g_variant_get_string(value, nullptr)
          : "<not a string>";
  g_variant_unref(value);
  g_variant_unref(reply);
  return out;
}

// The labels and ids of the top level of a dbusmenu layout.
std::vector<std::pair<int, std::string>> layout_labels(GVariant* layout) {
  std::vector<std::pair<int, std::string>> out;
  // The layout is a revision number followed by the root node, so the node is child 1. A node
  // holds its id, its properties and its children, in that order.
  GVariant* root = g_variant_get_child_value(layout, 1);  // (ia{sv}av)
  GVariant* children = g_variant_get_child_value(root, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    // Each child is wrapped in a variant and has to be unpacked before its fields can be read.
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id = 0;
    g_variant_get_child(child, 0, "i", &id);
    GVariant* props = g_variant_get_child_value(child, 1);
    const gchar* label = nullptr;
    // The label is borrowed from props, so it is copied into text before props is released. An
    // entry without a label gives an empty text.
    std::string text = g_variant_lookup(props, "label", "&s", &label) ? label : "";
    out.emplace_back(id, text);
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  return out;
}

// Runs a tray facility that must succeed.
json run_tray(TrayIcons& trays, std::string_view name, json args) {
  Invocation inv;
  inv.args = std::move(args);
  std::optional<InvokeAnswer> got;
  // The answer is stored through a reference and checked right after run() returns, so the
  // facility has to answer before it returns.
  inv.responder = Responder([&](InvokeAnswer a) { got = std::move(a); });
  EXPECT_TRUE(trays.run(name, inv, inv.responder));
  EXPECT_TRUE(got && got->ok) << name << (got ? got->json : "");
  // A failed call gives a null value instead of parsing its error, so the checks that follow can
  // still run.
  return got && got->ok ? json::parse(got->json) : json();
}

TEST(TrayIcon, RegistersAndReadsBackOverTheBus) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  OwnedWatcher owned;
  ASSERT_TRUE(owned.start());
  Watcher& watcher = owned.watcher;

  // mkdtemp writes the final name into this array, so it cannot be a string literal.
  char folder_template[] = "/tmp/tray-test-XXXXXX";
  ASSERT_NE(mkdtemp(folder_template), nullptr);
  std::string folder = folder_template;
  // Removed however the test ends.
  struct RemoveFolder {
    std::string path;
    ~RemoveFolder() { std::filesystem::remove_all(path); }
  } remove_folder{folder};

  ResourceTable table;
  std::vector<std::string> clicked;
  TrayIcons trays(
      table,
      [&](const MenuNode& tree) {
        // The tray's menu comes from the same builder as the window menus, with no accelerator
        // group, and records the id of the node that was chosen.
        return build_tree_menu(tree, nullptr, [&](const std::shared_ptr<MenuNode>& n) { clicked.push_back(n->id); });
      },
      [&]() -> base::Result<std::string> { return folder; });
  auto run = [&](std::string_view name, json args) { return run_tray(trays, name, std::move(args)); };

  const std::vector<uint8_t> pixels = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 10, 20, 30, 40};
  auto image = image_from_rgba(pixels, 2, 2);
  ASSERT_TRUE(image);
  ResourceId icon = table.add(*image);
  auto open = std::make_shared<MenuNode>();
  open->id = "open";
  open->text = "Open";
  auto quit = std::make_shared<MenuNode>();
  quit->id = "leave";
  quit->text = "Leave";
  auto menu = std::make_shared<MenuNode>();
  menu->kind = MenuNode::Kind::Menu;
  menu->items = {open, quit};
  ResourceId menu_rid = table.add(menu);

  json made =
      run("tray.new", {{"id", "t1"}, {"title", "Scrivlane"}, {"icon", icon}, {"menu", menu_rid}, {"tooltip", "kept"}});
  // Registration arrives through the main loop after tray.new has answered. The reads below need
  // the service and path that it stores.
  ASSERT_TRUE(pump_until([&] { return !watcher.service.empty(); })) << "the item never registered";
  EXPECT_EQ(run("tray.get_by_id", {{"id", "t1"}}), made["rid"]);
  // An unknown id is a successful answer of null, not an error.
  EXPECT_EQ(run("tray.get_by_id", {{"id", "t2"}}), nullptr);

  EXPECT_EQ(string_property(watcher.bus, watcher, "Title"), "Scrivlane");
  EXPECT_EQ(string_property(watcher.bus, watcher, "Status"), "Active");
  // The item publishes a folder and a name without extension; together with ".png" they lead to
  // the file that was written.
  std::string icon_file = string_property(watcher.bus, watcher, "IconThemePath") + "/" +
                          string_property(watcher.bus, watcher, "IconName") + ".png";
  auto read_back = image_from_path(icon_file);
  ASSERT_TRUE(read_back) << read_back.error().text();
  // Exact equality includes the fully transparent pixel, whose colour must survive the PNG file.
  EXPECT_EQ((*read_back)->rgba(), pixels);

  run("tray.set_visible", {{"rid", made["rid"]}, {"visible", false}});
  // A change may take a while to show on the bus, so the property is read again until it has the
  // new value.
  EXPECT_TRUE(pump_until([&] { return string_property(watcher.bus, watcher, "Status") == "Passive"; }));
  run("tray.set_title", {{"rid", made["rid"]}, {"title", "墨岚"}});
  EXPECT_TRUE(pump_until([&] { return string_property(watcher.bus, watcher, "Title") == "墨岚"; }));

  static const gchar* const kNoProperties[] = {nullptr};
  std::string menu_path = string_property(watcher.bus, watcher, "Menu");
  std::vector<std::pair<int, std::string>> labels;
  ASSERT_TRUE(pump_until([&] {
    // Parent 0 is the root, depth -1 asks for all levels, and an empty list of names asks for
    // every property. The call is repeated because the menu may not be complete at the first try.
    GVariant* layout = call(watcher.bus, watcher.service, menu_path, "com.canonical.dbusmenu", "GetLayout",
                            g_variant_new("(ii^as)", 0, -1, kNoProperties));
    if (!layout) return false;
    labels = layout_labels(layout);
    g_variant_unref(layout);
    return labels.size() == 2;
  }));
  EXPECT_EQ(labels[0].second, "Open");
  EXPECT_EQ(labels[1].second, "Leave");
  // The id is taken from the layout just read, because the exporting side assigns it. The other
  // arguments are the event's name, its data and a timestamp.
  GVariant* clicked_reply = call(watcher.bus, watcher.service, menu_path, "com.canonical.dbusmenu", "Event",
                                 g_variant_new("(isvu)", labels[1].first, "clicked", g_variant_new_int32(0), 0u));
  if (clicked_reply) g_variant_unref(clicked_reply);
  // The handler may run later than the reply to the event, so the click itself is waited for.
  EXPECT_TRUE(pump_until([&] { return !clicked.empty(); }));
  EXPECT_EQ(clicked, (std::vector<std::string>{"leave"}));

  EXPECT_EQ(run("tray.remove_by_id", {{"id", "t1"}}), true);
  // A second removal finds nothing and answers false, which is not an error.
  EXPECT_EQ(run("tray.remove_by_id", {{"id", "t1"}}), false);
  EXPECT_EQ(run("tray.get_by_id", {{"id", "t1"}}), nullptr);
  std::string error;
  // The watcher still holds the old service and path, so the same read is repeated until it fails,
  // which shows that the object is gone.
  EXPECT_TRUE(pump_until([&] {
    GVariant* reply = call(watcher.bus, watcher.service, watcher.path, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Title"), &error);
    if (reply) g_variant_unref(reply);
    return reply == nullptr;
  })) << "the item is still on the bus";
}

// How many of the indicator library's own session-bus requests are still to be answered late,
// and how many late answers were given.
int g_late_indicator_buses = 0;
int g_late_answers_given = 0;

// A tray whose first indicator never registered is registered by a new one: the watcher refused
// the first registration, or the indicator's own bus connection came after the watcher had been
// seen (its bus request answered 300 ms late), after which that indicator never tries again and
// keeps its objects on the bus; a tray made again with the id of one removed in that state too.
TEST(TrayIcon, AnIndicatorThatNeverRegisteredIsMadeAgain) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  struct Case {
    const char* id;
    int refusals;
    bool late_bus;
    bool removed_and_made_again;
    int registrations;
  };
  // The refused case counts 2, one attempt turned down and one accepted. In both late cases the
  // first indicator never asks the watcher, so only its successor's registration is counted.
  for (const Case& c : {Case{"refused", 1, false, false, 2}, Case{"late-bus", 0, true, false, 1},
                        Case{"late-bus-removed", 0, true, true, 1}}) {
    SCOPED_TRACE(c.id);
    OwnedWatcher owned;
    ASSERT_TRUE(owned.start());
    Watcher& watcher = owned.watcher;
    watcher.refuse = c.refusals;
    // One late answer is enough: the first indicator uses it up, and the request of the next one
    // goes straight through. It has to be set before tray.new.
    g_late_indicator_buses = c.late_bus ? 1 : 0;
    g_late_answers_given = 0;

    ResourceTable table;
    // The trays here have no icon and no menu of their own, so an empty menu and a folder that
    // cannot be had are sufficient.
    TrayIcons trays(
        table, [](const MenuNode&) { return gtk_menu_new(); },
        []() -> base::Result<std::string> { return base::fail(std::string("no icon is written")); });
    const json args = {{"id", c.id}, {"title", "Scrivlane"}};
    run_tray(trays, "tray.new", args);
    if (c.removed_and_made_again) {
      // Removed once its late connection has put its objects on the bus.
      ASSERT_TRUE(pump_until([&] { return g_late_answers_given == 1; }));
      EXPECT_EQ(run_tray(trays, "tray.remove_by_id", {{"id", c.id}}), true);
      run_tray(trays, "tray.new", args);
    }
    ASSERT_TRUE(pump_until([&] { return !watcher.service.empty(); }))
        << "registrations seen: " << watcher.registrations;
    // Shows that the replaced g_bus_get really caught the indicator's request. If it had not, the
    // late cases would pass without testing anything.
    EXPECT_EQ(g_late_indicator_buses, 0);
    EXPECT_EQ(watcher.registrations, c.registrations);
    EXPECT_EQ(string_property(watcher.bus, watcher, "Title"), "Scrivlane");
  }
}

}  // namespace
}  // namespace scrivlane::platform::gtk

// The indicator library's own request for the session bus (no other caller's) is answered 300 ms
// late while g_late_indicator_buses says so: by then the watcher's name has been looked up.
// Counted in g_late_answers_given once answered.
extern "C" void g_bus_get(GBusType bus_type, GCancellable* cancellable, GAsyncReadyCallback callback,
                          gpointer user_data) {
  using Real = void (*)(GBusType, GCancellable*, GAsyncReadyCallback, gpointer);
  // RTLD_NEXT finds the library's own definition behind this one, which takes precedence because
  // it is in the executable. The lookup is done once.
  static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "g_bus_get"));
  Dl_info caller{};
  // The return address tells which loaded library made the call, and its file name is matched. The
  // counter is tested first, so other calls skip the lookup.
  if (scrivlane::platform::gtk::g_late_indicator_buses > 0 && dladdr(__builtin_return_address(0), &caller) &&
      caller.dli_fname && std::strstr(caller.dli_fname, "appindicator")) {
    // Lowered when the request is made and not when it is answered, so a second request within the
    // 300 ms is not held back too.
    --scrivlane::platform::gtk::g_late_indicator_buses;
    struct Held {
      GAsyncReadyCallback callback;
      gpointer user_data;
      GObject* source = nullptr;
      GAsyncResult* result = nullptr;
    };
    // The real request goes out at once; only its answer is kept back.
    real(
        bus_type, cancellable,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          auto* held = static_cast<Held*>(data);
          // The source and the result are only lent for the length of this callback, so references
          // are taken to keep them until the timer fires. The source may be null.
          held->source = source ? G_OBJECT(g_object_ref(source)) : nullptr;
          held->result = G_ASYNC_RESULT(g_object_ref(result));
          g_timeout_add(
              300,
              +[](gpointer data) -> gboolean {
                auto* held = static_cast<Held*>(data);
                // The indicator gets the original source and result, as if the bus had just
                // answered.
                held->callback(held->source, held->result, held->user_data);
                ++scrivlane::platform::gtk::g_late_answers_given;
                g_object_unref(held->result);
                if (held->source) g_object_unref(held->source);
                delete held;
                // The timer runs once, since held has just been deleted.
                return G_SOURCE_REMOVE;
              },
              held);
        },
        new Held{callback, user_data});
    return;
  }
  real(bus_type, cancellable, callback, user_data);
}
