// GTK menus drawn from the page's menu tree (menu_model.h): a bar for a window, a menu for a
// pop-up. The widgets are rebuilt from the tree whenever it changes; activating an item hands its
// node to `on_item`, after a check item has toggled itself (the tree follows it). Main thread
// only.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>

#include "platform/gtk/menu_model.h"

namespace scrivlane::platform::gtk {

using MenuItemHandler = std::function<void(const std::shared_ptr<MenuNode>&)>;

// A bar of the containers at the top of `root` (items at the top are left out: a bar holds
// menus). Accelerators go into `accel_group`.
GtkWidget* build_tree_menu_bar(const MenuNode& root, GtkAccelGroup* accel_group, MenuItemHandler on_item);

// A menu of `menu`'s items, for a pop-up; accelerators are shown when `accel_group` is given.
GtkWidget* build_tree_menu(const MenuNode& menu, GtkAccelGroup* accel_group, MenuItemHandler on_item);

}  // namespace scrivlane::platform::gtk
