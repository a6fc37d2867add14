// The page's tray icons ("tray.*"): one indicator per tray id, registered with the desktop's
// status-notifier watcher (where only an embedding tray exists, the indicator library shows a
// status icon instead). Each tray is behind a resource handle.
//
// Calls and answers:
//   tray.new {id?, icon?, menu?, title?, tooltip?, iconAsTemplate?, menuOnLeftClick?, tempDirPath?}
//     (or the same under "options"): answers {rid, id}; an id already in use is refused.
//   tray.get_by_id {id}: the handle or null. tray.remove_by_id {id}: true when a tray was removed
//     (it is unregistered), false when none had the id.
//   tray.set_icon {rid, icon: image handle or null}, tray.set_menu {rid, menu: menu handle or
//     null}, tray.set_title {rid, title}, tray.set_tooltip {rid, tooltip}, tray.set_visible {rid,
//     visible}, tray.set_temp_dir_path {rid, path}, tray.set_icon_as_template {rid, asTemplate},
//     tray.set_show_menu_on_left_click / tray.set_menu_on_left_click {rid, onLeft}: null.
//
// The icon is written as a PNG of the image's pixels into the tray's temporary folder (the one
// the page set, else the folder "tray-icons" of the application folder, made 0700) and named to
// the indicator through the icon theme path. The title is the indicator's title and label; shown
// is the Active status, hidden Passive. What an indicator cannot show (a template image, the
// tooltip, a left click that shows the menu: its click always shows it) is kept and changes
// nothing.
//
// An indicator that has not registered with a watcher that is on the bus (the watcher refused
// it, or the indicator library lost the race between its own bus connection and the watcher's
// appearance and will never try again) is made anew, a few times at growing intervals. The
// session bus connection the indicators share is opened before the first one. Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/gtk/menu_model.h"
#include "platform/gtk/resource_table.h"
#include "platform/shell/shell_invoke.h"

namespace scrivlane::platform::gtk {

struct Tray;

class TrayIcons {
 public:
  // `menu_of_tree` draws a tray's menu tree as a GtkMenu (the items report as a window's do);
  // `default_folder` answers the folder for icon files when the page set none.
  using MenuMaker = std::function<GtkWidget*(const MenuNode& tree)>;
  using FolderMaker = std::function<base::Result<std::string>()>;
  TrayIcons(ResourceTable& resources, MenuMaker menu_of_tree, FolderMaker default_folder);
  ~TrayIcons();

  // Runs a tray facility; false, with nothing answered, for any other name.
  bool run(std::string_view name, const Invocation& call, const Responder& responder);

  // A menu tree changed: each tray's menu is drawn again.
  void menus_changed();

 private:
  base::Result<void> set_icon(Tray& tray, const std::shared_ptr<Image>& image);
  void set_menu(Tray& tray, std::shared_ptr<MenuNode> menu);
  // Makes the tray's indicator from what the tray holds.
  void make_indicator(Tray& tray);
  // Watches the status-notifier watcher's name, once; checks registrations after `delay`.
  void watch_watcher();
  void check_later(unsigned delay_ms);
  void check_registrations();

  ResourceTable& resources_;
  MenuMaker menu_of_tree_;
  FolderMaker default_folder_;
  std::map<std::string, std::shared_ptr<Tray>, std::less<>> by_id_;
  unsigned icon_serial_ = 0;
  GDBusConnection* bus_ = nullptr;
  bool watch_started_ = false;
  guint watch_ = 0;
  bool watcher_present_ = false;
  guint check_timer_ = 0;
};

}  // namespace scrivlane::platform::gtk
