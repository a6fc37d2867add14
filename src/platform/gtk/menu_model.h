// The page's menus as the shell keeps them: a tree of nodes, each behind its own resource handle,
// that the shell turns into GTK menus (menu_widgets.h) wherever one is shown. A node may sit in
// several menus at once and shows the same state everywhere. Pure data; main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/gtk/image_resource.h"
#include "platform/shell/shell_menu.h"

namespace scrivlane::platform::gtk {

struct MenuNode {
  enum class Kind { Menu, Submenu, Item, Check, Icon, Separator, Predefined };

  Kind kind = Kind::Item;
  std::string id;    // reported when the item is activated; a standard entry's own id for Predefined
  std::string text;  // label; a submenu's title
  bool enabled = true;
  bool checked = false;                          // Check
  std::optional<std::string> accelerator;        // normalised ("Ctrl+K")
  std::shared_ptr<Image> icon;                   // Icon
  std::vector<std::shared_ptr<MenuNode>> items;  // Menu and Submenu

  bool is_container() const { return kind == Kind::Menu || kind == Kind::Submenu; }

  // Inserts `item` before position `pos` (0 to the number of items). Refused with "menu position
  // {} is out of range" past the end, "not a menu" on an item, and "a menu cannot hold itself"
  // when `item` is this node or holds it.
  base::Result<void> insert(std::shared_ptr<MenuNode> item, size_t pos);
  // Removes the item at `pos`, answering it; refused out of range.
  base::Result<std::shared_ptr<MenuNode>> remove_at(size_t pos);
  // Removes the first occurrence of `item`; false when it is not an item of this menu.
  bool remove(const std::shared_ptr<MenuNode>& item);
  // The first item with `id`, this menu's own items before those of its submenus.
  std::shared_ptr<MenuNode> find(std::string_view id) const;
  // True when `node` is this node or lies anywhere below it.
  bool holds(const MenuNode* node) const;
};

// The kind named by the page: "Menu", "Submenu", "MenuItem", "Check", "Icon", "Predefined".
std::optional<MenuNode::Kind> menu_kind(std::string_view name);
std::string_view menu_kind_name(MenuNode::Kind kind);

// The standard entry that a Predefined item of the page names ("About", "Quit", "Copy",
// "Separator", …) as the id the shell acts on ("about", "quit", "copy"; a separator is a
// Separator node); none for a name the shell does not know.
std::optional<MenuNode> predefined_item(std::string_view name, std::string_view app_name);

// The standard entries that act by themselves rather than report their id.
bool is_standard_menu_id(std::string_view id);

// The tree as the shell's plain `Menu`: containers become submenus, check and icon items plain
// items, predefined separators separators.
Menu menu_of(const MenuNode& root);
// The shell's `Menu` as a tree of nodes (the default menu).
std::shared_ptr<MenuNode> node_of(const Menu& menu);

}  // namespace scrivlane::platform::gtk
