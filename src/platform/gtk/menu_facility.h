// The menu facilities of the page ("menu.*"): menus and items made, filled, read and changed
// through resource handles, and shown as the application's menu, a window's menu or a pop-up
// through the host that owns the windows.
//
// Calls and answers:
//   menu.new {kind, options?}: kind "Menu", "Submenu", "MenuItem", "Check", "Icon" or "Predefined";
//     options (or the arguments themselves) {id?, text?, enabled?, checked?, accelerator?, icon?,
//     items?, item?} where icon is an image handle, items a list of item handles (or objects with
//     "rid") and item the standard entry a Predefined item names ("About", "Quit", "Separator", …).
//     Answers the item {rid, id, kind}; an item without an id gets one of its own.
//   menu.create_default {}: the shell's default menu; answers {rid, id, kind}.
//   menu.append / menu.prepend {rid, items}, menu.insert {rid, items, position}; menu.remove {rid, item};
//     menu.remove_at {rid, position} answers the removed item or null; menu.items {rid} answers its
//     items; menu.get {rid, id} answers the item or null.
//   menu.text / menu.is_enabled / menu.is_checked {rid}; menu.set_text {rid, text},
//     menu.set_enabled {rid, enabled}, menu.set_checked {rid, checked}, menu.set_accelerator {rid,
//     accelerator: text or null}, menu.set_icon {rid, icon: image handle or null}.
//   menu.popup {rid, window?, at?: {x, y}}: at the position in the window, else at the pointer.
//   menu.set_as_app_menu {rid}, menu.set_as_window_menu {rid, window}; menu.set_as_windows_menu and
//     menu.set_as_help_menu {rid} are accepted and change nothing (those menus exist on other
//     systems only).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/gtk/menu_model.h"
#include "platform/gtk/resource_table.h"
#include "platform/shell/shell_invoke.h"

namespace scrivlane::platform::gtk {

struct MenuPoint {
  double x = 0;
  double y = 0;
};

// What the menu facilities ask of the shell. Main thread only.
class MenuHost {
 public:
  virtual ~MenuHost() = default;
  virtual std::string app_name() const = 0;
  virtual bool has_window(std::string_view label) const = 0;
  // Shows `root` as the bar of every window that has no menu of its own, also of later windows.
  virtual void set_app_menu(std::shared_ptr<MenuNode> root) = 0;
  // Shows `root` as the bar of the window `label` (which exists).
  virtual void set_window_menu(const std::string& label, std::shared_ptr<MenuNode> root) = 0;
  virtual base::Result<void> popup(std::shared_ptr<MenuNode> menu, const std::string& window,
                                   std::optional<MenuPoint> at) = 0;
  // A node changed: every menu showing it is brought up to date.
  virtual void menus_changed() = 0;
};

// Runs `name` when it is a menu facility and answers through `responder`; false, with nothing
// answered, otherwise. `call.window_label` is the window a pop-up opens in when none is named.
bool run_menu_facility(ResourceTable& resources, MenuHost& host, std::string_view name, const Invocation& call,
                       const Responder& responder);

}  // namespace scrivlane::platform::gtk
