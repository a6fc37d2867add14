/*
 * Serves the page's tray calls by driving one AppIndicator for each tray. A tray is shared between
 * the resource table, which finds it by handle, and by_id_, which finds it by id. Beside the
 * calls, a bus watch and a timer look for indicators the watcher has not accepted and replace
 * them. A replacement is built from the values stored in Tray, so a change to what is shown must
 * be stored there as well as passed to the indicator.
 */
#include "platform/gtk/tray_icon.h"

#include <libayatana-appindicator/app-indicator.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/shell/shell_texts.h"

namespace scrivlane::platform::gtk {

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
// A registration is looked at this long after a tray or the watcher appeared, and again at twice
// the interval after each new indicator, which is made at most this many times per tray.
constexpr unsigned kFirstCheckMs = 1500;
constexpr int kMaxRemakes = 4;

}  // namespace

struct Tray;
// Unexports and releases the tray's indicator, if it has one.
static void drop_indicator(Tray& tray);
static void retire_indicator(Tray& tray);

// Everything make_indicator needs to build the indicator again. The signal handler holds the
// address of this object, so it must stay in place while it has an indicator; shared_ptr sees to
// that.
struct Tray {
  std::string id;
  AppIndicator* indicator = nullptr;
  bool registered = false;  // the watcher accepted the current indicator
  // Counts over the whole life of the tray and is not reset when a registration succeeds, so a
  // watcher that comes and goes cannot cause endless replacements.
  int remakes = 0;
  std::shared_ptr<MenuNode> menu;
  // The tray holds its own reference, so the widget outlives an indicator and can be given to the
  // next one.
  GtkWidget* gtk_menu = nullptr;
  std::shared_ptr<Image> icon;
  // The PNG written for this tray and deleted with it. Folder and name are the same path in the
  // form the indicator takes: "/tmp/t/tray-70-a-3.png" is folder "/tmp/t" and name "tray-70-a-3".
  std::string icon_file;
  std::string icon_folder;
  std::string icon_name;
  std::string title;
  std::string tooltip;
  std::string temp_dir;
  bool visible = true;
  bool icon_as_template = false;
  bool menu_on_left_click = true;

  // The indicator goes first, since it uses the menu and the icon file released after it.
  ~Tray() {
    drop_indicator(*this);
    if (gtk_menu) g_object_unref(gtk_menu);
    if (!icon_file.empty()) ::unlink(icon_file.c_str());
  }
};

TrayIcons::TrayIcons(ResourceTable& resources, MenuMaker menu_of_tree, FolderMaker default_folder)
    : resources_(resources), menu_of_tree_(std::move(menu_of_tree)), default_folder_(std::move(default_folder)) {}

// The timer and the watch carry a raw pointer to this object, so both end before anything else is
// released. Clearing by_id_ gives up one share of each tray; one that still has an open handle
// lives until the resource table lets it go.
TrayIcons::~TrayIcons() {
  if (check_timer_) g_source_remove(check_timer_);
  if (watch_) g_bus_unwatch_name(watch_);
  by_id_.clear();
  if (bus_) g_object_unref(bus_);
}

// Overwrites tray.indicator, so the previous one must have been taken out before. For a new tray
// the menu and icon are still empty and set_menu and set_icon supply them; for a replacement they
// are restored here.
void TrayIcons::make_indicator(Tray& tray) {
  tray.indicator = app_indicator_new(tray.id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  tray.registered = false;
  g_signal_connect(tray.indicator, "connection-changed",
                   G_CALLBACK(+[](AppIndicator*, gboolean connected, gpointer data) {
                     static_cast<Tray*>(data)->registered = connected;
                   }),
                   &tray);
  app_indicator_set_title(tray.indicator, tray.title.c_str());
  app_indicator_set_label(tray.indicator, tray.title.c_str(), "");
  if (tray.gtk_menu) app_indicator_set_menu(tray.indicator, GTK_MENU(tray.gtk_menu));
  if (!tray.icon_name.empty()) {
    app_indicator_set_icon_theme_path(tray.indicator, tray.icon_folder.c_str());
    app_indicator_set_icon_full(tray.indicator, tray.icon_name.c_str(), tray.title.c_str());
  }
  app_indicator_set_status(tray.indicator, tray.visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
}

// An indicator that lost the race between its bus connection and the watcher's appearance keeps a
// reference to itself that is never given back, and with it its objects on the bus, which a new
// indicator for the same tray needs. Such an indicator is disposed of (its objects leave the bus)
// and then kept, never released: its dispose gives up a reference to its menu server each time it
// runs, so it must not run a second time when the last reference goes. One that nothing else
// holds is simply released.
static void release_or_keep(AppIndicator* indicator) {
  // A count of one means the tray's reference is the last, so this release finishes the object.
  if (g_atomic_int_get(&G_OBJECT(indicator)->ref_count) == 1) {
    g_object_unref(indicator);
    return;
  }
  static auto* kept = new std::vector<AppIndicator*>();
  g_object_run_dispose(G_OBJECT(indicator));
  kept->push_back(indicator);
}

// Indicators given up while something else still held them: a bus call in flight gives its
// reference back within moments, the race above never does. Looked at again after a while.
struct HeldIndicators {
  std::vector<AppIndicator*> indicators;
  guint timer = 0;
};

static HeldIndicators& held_indicators() {
  static auto* held = new HeldIndicators();
  return *held;
}

// Moves the tray's reference to the caller and leaves the tray without an indicator, so a second
// call returns null and does nothing. The handler is disconnected before the status changes: a
// late signal would otherwise write into a Tray that is gone or mark its next indicator as
// registered.
static AppIndicator* take_indicator(Tray& tray) {
  AppIndicator* indicator = std::exchange(tray.indicator, nullptr);
  tray.registered = false;
  if (indicator) {
    g_signal_handlers_disconnect_by_data(indicator, &tray);
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_PASSIVE);
  }
  return indicator;
}

// The tray is gone: its indicator leaves the bus now, or once the holder has let it go.
static void drop_indicator(Tray& tray) {
  AppIndicator* indicator = take_indicator(tray);
  if (!indicator) return;
  if (g_atomic_int_get(&G_OBJECT(indicator)->ref_count) == 1) {
    g_object_unref(indicator);
    return;
  }
  HeldIndicators& held = held_indicators();
  held.indicators.push_back(indicator);
  // One timer serves the whole list, so an indicator added while it runs is looked at sooner than
  // the full interval.
  if (held.timer) return;
  held.timer = g_timeout_add(
      kFirstCheckMs,
      +[](gpointer) -> gboolean {
        HeldIndicators& held = held_indicators();
        // Timer and list are both reset before the indicators are released, so one dropped from
        // now on starts a new round.
        held.timer = 0;
        for (AppIndicator* indicator : std::exchange(held.indicators, {})) release_or_keep(indicator);
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

// The tray gets a new indicator: the old one, looked at long after it was made, is released or,
// when it keeps itself, disposed of at once so that the new one can take its object path.
static void retire_indicator(Tray& tray) {
  if (AppIndicator* indicator = take_indicator(tray)) release_or_keep(indicator);
}

void TrayIcons::watch_watcher() {
  if (watch_started_) return;
  // Set before the attempt, so a missing bus is not tried again with the next tray.
  watch_started_ = true;
  GError* error = nullptr;
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus_) {
    // No session bus: the indicator library says so itself and shows a status icon.
    g_error_free(error);
    return;
  }
  // The watch also reports the present state, from the main loop, soon after this call. Until then
  // watcher_present_ is false and check_later does nothing; the appeared handler then starts the
  // first check.
  watch_ = g_bus_watch_name_on_connection(
      bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar*, gpointer self) {
        auto* trays = static_cast<TrayIcons*>(self);
        trays->watcher_present_ = true;
        trays->check_later(kFirstCheckMs);
      },
      +[](GDBusConnection*, const gchar*, gpointer self) { static_cast<TrayIcons*>(self)->watcher_present_ = false; },
      this, nullptr);
}

// Does nothing while a check is pending, even if the new delay is shorter: a tray made during a
// 6000 ms wait is looked at when that wait ends.
void TrayIcons::check_later(unsigned delay_ms) {
  if (check_timer_ || !watcher_present_) return;
  struct Check {
    TrayIcons* trays;
    unsigned delay_ms;
  };
  check_timer_ = g_timeout_add_full(
      G_PRIORITY_DEFAULT, delay_ms,
      +[](gpointer data) -> gboolean {
        auto* check = static_cast<Check*>(data);
        // Cleared first, because check_later below refuses to start while a timer is recorded.
        check->trays->check_timer_ = 0;
        // For a tray that is never accepted the waits are 1500, 3000, 6000 and 12000 ms. The
        // fourth check raises remakes to 4, waiting stays false and the series ends.
        const unsigned next = check->delay_ms * 2;
        TrayIcons* trays = check->trays;
        trays->check_registrations();
        bool waiting = false;
        for (auto& [_, tray] : trays->by_id_) {
          waiting = waiting || (tray->indicator && !tray->registered && tray->remakes < kMaxRemakes);
        }
        if (waiting) trays->check_later(next);
        return G_SOURCE_REMOVE;
      },
      new Check{this, delay_ms}, +[](gpointer data) { delete static_cast<Check*>(data); });
}

void TrayIcons::check_registrations() {
  if (!watcher_present_) return;
  for (auto& [_, tray] : by_id_) {
    if (!tray->indicator || tray->registered || tray->remakes >= kMaxRemakes) continue;
    ++tray->remakes;
    // The old indicator must leave the bus before the new one is made, as both use the same object
    // path.
    retire_indicator(*tray);
    make_indicator(*tray);
  }
}

// Needs a tray with an indicator. The picture goes to a new file and the indicator is pointed at
// it before the old file is deleted. If the folder or the write fails, icon_file still names the
// old file, which stays on disk. A null image clears the icon and deletes the file.
base::Result<void> TrayIcons::set_icon(Tray& tray, const std::shared_ptr<Image>& image) {
  std::string old = tray.icon_file;
  tray.icon = image;
  if (!image) {
    tray.icon_file.clear();
    tray.icon_folder.clear();
    tray.icon_name.clear();
    app_indicator_set_icon_full(tray.indicator, "", "");
  } else {
    std::string folder = tray.temp_dir;
    if (folder.empty()) {
      auto made = default_folder_();
      if (!made) return base::fail(made.error());
      folder = *made;
    }
    // A new name for every icon: the desktop caches icons by name.
    std::string name = fmt::format("tray-{}-{}-{}", ::getpid(), tray.id, ++icon_serial_);
    // The id comes from the page, and a slash in it would name a folder: in process 70 with serial
    // 3 the id "a/b" gives "tray-70-a_b-3". The ids "a/b" and "a_b" still get different files,
    // since the serial is shared by the trays.
    for (char& c : name) {
      if (c == '/' || c == '\0') c = '_';
    }
    std::string path = folder + "/" + name + ".png";
    GError* error = nullptr;
    if (!gdk_pixbuf_save(image->pixbuf(), path.c_str(), "png", &error, nullptr)) {
      std::string text = fmt::format("cannot write the tray icon {}: {}", path, error ? error->message : "");
      if (error) g_error_free(error);
      return base::fail(text);
    }
    tray.icon_file = path;
    tray.icon_folder = folder;
    tray.icon_name = name;
    app_indicator_set_icon_theme_path(tray.indicator, folder.c_str());
    app_indicator_set_icon_full(tray.indicator, name.c_str(), tray.title.c_str());
  }
  if (!old.empty() && old != tray.icon_file) ::unlink(old.c_str());
  return {};
}

// Builds the new widget and hands it to the indicator before the old one is destroyed, so the
// indicator is not left with a dead menu. The tree is taken by value, which lets menus_changed
// pass the tray's own menu back in.
void TrayIcons::set_menu(Tray& tray, std::shared_ptr<MenuNode> menu) {
  tray.menu = std::move(menu);
  GtkWidget* old = tray.gtk_menu;
  tray.gtk_menu = nullptr;
  if (tray.menu) {
    tray.gtk_menu = menu_of_tree_(*tray.menu);
    // Turns a floating reference into one the tray owns and must give back.
    g_object_ref_sink(tray.gtk_menu);
    gtk_widget_show_all(tray.gtk_menu);
    app_indicator_set_menu(tray.indicator, GTK_MENU(tray.gtk_menu));
  } else {
    // The indicator needs a menu to be shown at all: an empty one stands in.
    tray.gtk_menu = gtk_menu_new();
    g_object_ref_sink(tray.gtk_menu);
    app_indicator_set_menu(tray.indicator, GTK_MENU(tray.gtk_menu));
  }
  if (old) {
    // Destroying makes other holders let go of the widget; the unref then returns the tray's own
    // reference.
    gtk_widget_destroy(old);
    g_object_unref(old);
  }
}

void TrayIcons::menus_changed() {
  for (auto& [_, tray] : by_id_) {
    if (tray->menu) set_menu(*tray, tray->menu);
  }
}

// False means the name lies outside "tray." and nothing was answered. Each other path answers once
// and returns true, refusals and unknown tray names included.
bool TrayIcons::run(std::string_view name, const Invocation& call, const Responder& responder) {
  if (!name.starts_with("tray.")) return false;
  using nlohmann::json;
  Responder answer = responder;
  // Returns true because a refused call is still a served one; callers return its result directly.
  auto refuse = [&](std::string text) {
    answer.reject_message(text);
    return true;
  };
  auto bad = [&](std::string_view key, std::string_view what) { return refuse(invalid_args_text(key, name, what)); };

  if (name == "tray.new") {
    const json* options = call.arg("options");
    // The options may come as an object under "options" or directly among the arguments.
    const json& o = options && options->is_object() ? *options : call.args;
    // Treats a null member like an absent one, so the page may pass either for a default.
    auto member = [&](const char* key) -> const json* {
      auto it = o.find(key);
      return it == o.end() || it->is_null() ? nullptr : &*it;
    };
    auto tray = std::make_shared<Tray>();
    if (const json* id = member("id")) {
      if (!id->is_string() || id->get_ref<const std::string&>().empty()) return bad("id", "a non-empty string");
      tray->id = id->get<std::string>();
    } else {
      // The number is a first guess: 2 resources, 1 tray and icon serial 4 give "tray-8". Ids
      // chosen by the page may already use it, so dashes are appended until the id is free.
      tray->id = fmt::format("tray-{}", resources_.size() + by_id_.size() + icon_serial_ + 1);
      while (by_id_.count(tray->id)) tray->id += "-";
    }
    // Storing a second tray under the same id would push the first out of by_id_ and beyond reach
    // by id.
    if (by_id_.count(tray->id)) return refuse(fmt::format("a tray with the id {} exists", tray->id));
    std::shared_ptr<Image> icon;
    if (const json* v = member("icon")) {
      auto rid = read_resource_id(v);
      icon = rid ? resources_.get<Image>(*rid) : nullptr;
      // The arguments are checked before the indicator is made, so a call refused for one of them
      // puts nothing on the bus.
      if (!icon) return bad("icon", "an open image");
    }
    std::shared_ptr<MenuNode> menu;
    if (const json* v = member("menu")) {
      auto rid = read_resource_id(v);
      menu = rid ? resources_.get<MenuNode>(*rid) : nullptr;
      if (!menu || !menu->is_container()) return bad("menu", "an open menu");
    }
    for (const char* key : {"title", "tooltip", "tempDirPath"}) {
      if (const json* v = member(key); v && !v->is_string()) return bad(key, "a string");
    }
    if (const json* v = member("title")) tray->title = v->get<std::string>();
    if (const json* v = member("tooltip")) tray->tooltip = v->get<std::string>();
    if (const json* v = member("tempDirPath")) tray->temp_dir = v->get<std::string>();
    // A flag of another type is ignored and the default stays, whereas a wrong type for the
    // strings above refuses the call.
    if (const json* v = member("iconAsTemplate"); v && v->is_boolean()) tray->icon_as_template = v->get<bool>();
    if (const json* v = member("menuOnLeftClick"); v && v->is_boolean()) tray->menu_on_left_click = v->get<bool>();

    watch_watcher();
    // Comes before the menu and the icon, because both setters write to the indicator.
    make_indicator(*tray);
    set_menu(*tray, menu);
    if (icon) {
      // The tray is in neither table yet, so returning here destroys it, and its destructor drops
      // the indicator.
      if (auto ok = set_icon(*tray, icon); !ok) return refuse(ok.error().text());
    }
    ResourceId rid = resources_.add(tray);
    by_id_[tray->id] = tray;
    check_later(kFirstCheckMs);
    answer.resolve(json{{"rid", rid}, {"id", tray->id}});
    return true;
  }
  if (name == "tray.get_by_id" || name == "tray.remove_by_id") {
    const json* id = call.arg("id");
    if (!id || !id->is_string()) return bad("id", "a string");
    auto it = by_id_.find(id->get_ref<const std::string&>());
    if (name == "tray.get_by_id") {
      if (it == by_id_.end()) {
        answer.resolve(nullptr);
      } else {
        auto rid = resources_.find(it->second);
        // Closing a handle leaves the tray in by_id_, so it can be found again here and is given a
        // new handle.
        answer.resolve(rid ? json(*rid) : json(resources_.add(it->second)));
      }
      return true;
    }
    if (it == by_id_.end()) {
      answer.resolve(false);
      return true;
    }
    // Keeps the tray alive after both tables have let it go, until its indicator has been dropped.
    auto tray = it->second;
    by_id_.erase(it);
    if (auto rid = resources_.find(tray)) resources_.close(*rid);
    // Unregistered now, whoever else still holds it.
    drop_indicator(*tray);
    answer.resolve(true);
    return true;
  }

  auto rid = read_resource_id(call.arg("rid"));
  if (!rid) return bad("rid", "a resource handle");
  auto tray = resources_.get<Tray>(*rid);
  // A tray removed by id may still be held elsewhere, but has no indicator; the setters below use
  // it without a further test.
  if (!tray || !tray->indicator) return refuse(fmt::format("resource {} is not an open tray", *rid));
  auto text_arg = [&](const char* key) -> const json* {
    const json* v = call.arg(key);
    return v && v->is_string() ? v : nullptr;
  };
  auto flag_arg = [&](const char* key) -> std::optional<bool> {
    const json* v = call.arg(key);
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
  };
  if (name == "tray.set_icon") {
    const json* v = call.arg("icon");
    std::shared_ptr<Image> icon;
    // An absent or null icon is valid and clears the present one; a handle that is not an open
    // image is refused.
    if (v && !v->is_null()) {
      auto image_rid = read_resource_id(v);
      icon = image_rid ? resources_.get<Image>(*image_rid) : nullptr;
      if (!icon) return bad("icon", "an open image");
    }
    if (auto ok = set_icon(*tray, icon); !ok) return refuse(ok.error().text());
  } else if (name == "tray.set_menu") {
    const json* v = call.arg("menu");
    std::shared_ptr<MenuNode> menu;
    if (v && !v->is_null()) {
      auto menu_rid = read_resource_id(v);
      menu = menu_rid ? resources_.get<MenuNode>(*menu_rid) : nullptr;
      if (!menu || !menu->is_container()) return bad("menu", "an open menu");
    }
    set_menu(*tray, std::move(menu));
  } else if (name == "tray.set_title") {
    const json* v = call.arg("title");
    if (v && !v->is_null() && !v->is_string()) return bad("title", "a string");
    tray->title = v && v->is_string() ? v->get<std::string>() : std::string();
    app_indicator_set_title(tray->indicator, tray->title.c_str());
    app_indicator_set_label(tray->indicator, tray->title.c_str(), "");
  } else if (name == "tray.set_tooltip") {
    const json* v = call.arg("tooltip");
    if (v && !v->is_null() && !v->is_string()) return bad("tooltip", "a string");
    tray->tooltip = v && v->is_string() ? v->get<std::string>() : std::string();
  } else if (name == "tray.set_visible") {
    auto on = flag_arg("visible");
    if (!on) return bad("visible", "a boolean");
    // Stored as well, so that a replacement indicator of a hidden tray stays hidden.
    tray->visible = *on;
    app_indicator_set_status(tray->indicator, *on ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
  } else if (name == "tray.set_temp_dir_path") {
    const json* v = text_arg("path");
    if (!v || v->get_ref<const std::string&>().empty() || v->get_ref<const std::string&>()[0] != '/')
      return bad("path", "an absolute path");
    // Takes effect with the next icon; the file already written stays where it is.
    tray->temp_dir = v->get<std::string>();
  } else if (name == "tray.set_icon_as_template") {
    auto on = flag_arg("asTemplate");
    if (!on) return bad("asTemplate", "a boolean");
    tray->icon_as_template = *on;
  } else if (name == "tray.set_show_menu_on_left_click" || name == "tray.set_menu_on_left_click") {
    auto on = flag_arg("onLeft");
    if (!on) return bad("onLeft", "a boolean");
    tray->menu_on_left_click = *on;
  } else {
    // Reached after the handle was checked, so an unknown name with a bad handle is refused for
    // the handle.
    return refuse(facility_not_available_text(name));
  }
  answer.resolve(nullptr);
  return true;
}

}  // namespace scrivlane::platform::gtk
