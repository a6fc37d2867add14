/*
 * Edits and searches the tree of menu nodes and converts it to and from the shell's plain `Menu`.
 * Editing changes one node's `items`, while searching, the cycle test and the conversions recurse
 * through the children. A child is held by shared pointer and may hang under several parents, so
 * the recursion depends on insert refusing cycles. The conversions lose detail on the way out, and
 * node_of_entry uses the list of standard ids to recover which items were predefined.
 */
#include "platform/gtk/menu_model.h"

#include <algorithm>

#include <fmt/format.h>

namespace scrivlane::platform::gtk {

base::Result<void> MenuNode::insert(std::shared_ptr<MenuNode> item, size_t pos) {
  if (!is_container()) return base::fail("not a menu");
  // A position equal to the size is allowed and appends: with three items, 0 to 3 pass and 4 is
  // refused.
  if (pos > items.size()) return base::fail(fmt::format("menu position {} is out of range", pos));
  // Searches the subtree of `item` for this node. A cycle would make find, holds and entry_of
  // recurse without end and keep its nodes alive through each other. Inserting the same item twice
  // is not refused.
  if (item->holds(this)) return base::fail("a menu cannot hold itself");
  items.insert(items.begin() + static_cast<ptrdiff_t>(pos), std::move(item));
  return {};
}

base::Result<std::shared_ptr<MenuNode>> MenuNode::remove_at(size_t pos) {
  if (!is_container()) return base::fail("not a menu");
  if (pos >= items.size()) return base::fail(fmt::format("menu position {} is out of range", pos));
  // Copied before the erase, which destroys the vector's own reference and could otherwise free
  // the node.
  auto item = items[pos];
  items.erase(items.begin() + static_cast<ptrdiff_t>(pos));
  return item;
}

bool MenuNode::remove(const std::shared_ptr<MenuNode>& item) {
  // Compares pointers, not ids, and looks at direct children only. An item inserted twice stays
  // once.
  auto it = std::find(items.begin(), items.end(), item);
  if (it == items.end()) return false;
  items.erase(it);
  return true;
}

std::shared_ptr<MenuNode> MenuNode::find(std::string_view wanted) const {
  for (const auto& item : items) {
    if (item->id == wanted && item->kind != Kind::Separator) return item;
  }
  // The second pass is depth first: a match deep in the first submenu wins over a shallow one in
  // the second.
  for (const auto& item : items) {
    if (!item->is_container()) continue;
    if (auto found = item->find(wanted)) return found;
  }
  return nullptr;
}

bool MenuNode::holds(const MenuNode* node) const {
  if (node == this) return true;
  return std::any_of(items.begin(), items.end(), [&](const auto& item) { return item->holds(node); });
}

namespace {

struct KindName {
  MenuNode::Kind kind;
  std::string_view name;
};
constexpr KindName kKinds[] = {
    {MenuNode::Kind::Menu, "Menu"},
    {MenuNode::Kind::Submenu, "Submenu"},
    {MenuNode::Kind::Item, "MenuItem"},
    {MenuNode::Kind::Check, "Check"},
    {MenuNode::Kind::Icon, "Icon"},
    {MenuNode::Kind::Separator, "Separator"},
    {MenuNode::Kind::Predefined, "Predefined"},
};

// Holds the ids that predefined_item hands out, and "close-window-2", which no page name yields.
// An id missing here comes back from node_of_entry as a plain Item.
constexpr std::string_view kStandardIds[] = {
    "quit",       "close-window", "close-window-2", "undo",       "redo", "cut",         "copy",     "paste",
    "select-all", "minimize",     "maximize",       "fullscreen", "hide", "hide-others", "show-all", "about"};

}  // namespace

std::optional<MenuNode::Kind> menu_kind(std::string_view name) {
  for (const auto& k : kKinds) {
    // The table lists "Separator" for menu_kind_name. As a page name it is refused here, because
    // separators are made through predefined_item.
    if (k.name == name && k.kind != MenuNode::Kind::Separator) return k.kind;
  }
  return std::nullopt;
}

std::string_view menu_kind_name(MenuNode::Kind kind) {
  for (const auto& k : kKinds) {
    if (k.kind == kind) return k.name;
  }
  return "MenuItem";
}

bool is_standard_menu_id(std::string_view id) {
  return std::find(std::begin(kStandardIds), std::end(kStandardIds), id) != std::end(kStandardIds);
}

std::optional<MenuNode> predefined_item(std::string_view name, std::string_view app_name) {
  struct Entry {
    std::string_view name;
    std::string_view id;
    std::string text;
    std::optional<std::string> accelerator;
  };
  // With the application name "Notes", "Quit" gives the id "quit", the text "Quit Notes" and
  // "Ctrl+Q". Names match exactly, case included.
  const Entry entries[] = {
      {"About", "about", fmt::format("About {}", app_name), {}},
      {"Hide", "hide", fmt::format("Hide {}", app_name), "Ctrl+H"},
      {"HideOthers", "hide-others", "Hide Others", "Ctrl+Alt+H"},
      {"ShowAll", "show-all", "Show All", {}},
      {"Quit", "quit", fmt::format("Quit {}", app_name), "Ctrl+Q"},
      {"CloseWindow", "close-window", "Close Window", "Ctrl+W"},
      {"Undo", "undo", "Undo", "Ctrl+Z"},
      {"Redo", "redo", "Redo", "Ctrl+Shift+Z"},
      {"Cut", "cut", "Cut", "Ctrl+X"},
      {"Copy", "copy", "Copy", "Ctrl+C"},
      {"Paste", "paste", "Paste", "Ctrl+V"},
      {"SelectAll", "select-all", "Select All", "Ctrl+A"},
      {"Fullscreen", "fullscreen", "Toggle Full Screen", "Ctrl+Super+F"},
      {"Minimize", "minimize", "Minimize", "Ctrl+M"},
      {"Maximize", "maximize", "Zoom", {}},
  };
  MenuNode node;
  if (name == "Separator") {
    node.kind = MenuNode::Kind::Separator;
    return node;
  }
  for (const auto& e : entries) {
    if (e.name != name) continue;
    node.kind = MenuNode::Kind::Predefined;
    node.id = std::string(e.id);
    node.text = e.text;
    node.accelerator = e.accelerator;
    return node;
  }
  return std::nullopt;
}

namespace {

MenuEntry entry_of(const MenuNode& node) {
  if (node.is_container()) {
    // The container's id is not carried over, so a round trip through `Menu` loses it.
    MenuEntry sub = MenuEntry::submenu(node.text);
    sub.enabled = node.enabled;
    for (const auto& item : node.items) sub.children.push_back(entry_of(*item));
    return sub;
  }
  if (node.kind == MenuNode::Kind::Separator) return MenuEntry::separator();
  MenuEntry item = MenuEntry::item(node.id, node.text, node.accelerator);
  item.enabled = node.enabled;
  return item;
}

std::shared_ptr<MenuNode> node_of_entry(const MenuEntry& entry) {
  auto node = std::make_shared<MenuNode>();
  switch (entry.kind) {
    case MenuEntry::Kind::Separator:
      node->kind = MenuNode::Kind::Separator;
      break;
    case MenuEntry::Kind::Submenu:
      node->kind = MenuNode::Kind::Submenu;
      for (const auto& child : entry.children) node->items.push_back(node_of_entry(child));
      break;
    case MenuEntry::Kind::Item:
      // A plain entry does not say whether it is predefined, so the id decides: "copy" becomes
      // Predefined, "open-recent" an Item.
      node->kind = is_standard_menu_id(entry.id) ? MenuNode::Kind::Predefined : MenuNode::Kind::Item;
      node->id = entry.id;
      node->accelerator = entry.accelerator;
      break;
  }
  node->text = entry.label;
  node->enabled = entry.enabled;
  return node;
}

}  // namespace

Menu menu_of(const MenuNode& root) {
  Menu menu;
  // The root itself yields no entry, so its own text and enabled state are not carried over.
  for (const auto& item : root.items) menu.entries.push_back(entry_of(*item));
  return menu;
}

std::shared_ptr<MenuNode> node_of(const Menu& menu) {
  auto root = std::make_shared<MenuNode>();
  // The default kind is Item, on which insert and remove_at would fail with "not a menu".
  root->kind = MenuNode::Kind::Menu;
  for (const auto& entry : menu.entries) root->items.push_back(node_of_entry(entry));
  return root;
}

}  // namespace scrivlane::platform::gtk
