// The application's menu bar as plain data: top-level submenus holding text items, separators and
// nested submenus. The graphical shell turns it into native menus; the headless shell only keeps
// it, so tests can read what was built.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace scrivlane::platform {

struct MenuEntry {
  enum class Kind { Item, Separator, Submenu };

  Kind kind = Kind::Item;
  std::string id;                          // Item: the id reported on selection
  std::string label;                       // Item: label; Submenu: title
  std::optional<std::string> accelerator;  // Item: normalised accelerator ("Ctrl+Shift+W")
  bool enabled = true;
  std::vector<MenuEntry> children;  // Submenu entries

  static MenuEntry item(std::string id, std::string label, std::optional<std::string> accelerator = {});
  static MenuEntry separator();
  static MenuEntry submenu(std::string title, std::vector<MenuEntry> children = {});

  bool is_submenu() const { return kind == Kind::Submenu; }

  // Inserts `entry` into this submenu before position `pos`. Fails with "menu position {} is out
  // of range" when pos exceeds the number of entries, or "not a submenu".
  base::Result<void> insert(MenuEntry entry, size_t pos);
  // Appends `entry` at the end of this submenu ("not a submenu" otherwise).
  base::Result<void> append(MenuEntry entry);
};

struct Menu {
  std::vector<MenuEntry> entries;  // top level, in order
};

// Reads an accelerator in the shell's notation ("CmdOrCtrl+Shift+W"; "CmdOrCtrl" and "Cmd" mean
// Ctrl on Linux) into its normalised form "Ctrl+Shift+W". None when the text does not parse: an
// unknown modifier, no key, or a key that is not one letter, digit or named key.
std::optional<std::string> parse_accelerator(std::string_view text);

// The shell's default menu for an application named `app_name`: the application submenu first
// (titled with the name), then "File", "Edit", "View" and "Window", each with the shell's own
// standard entries.
Menu default_app_menu(std::string_view app_name);

}  // namespace scrivlane::platform
