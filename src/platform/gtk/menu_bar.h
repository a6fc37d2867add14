// The shell's `Menu` as a GTK menu bar of one window, with its accelerators.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shell/shell_menu.h"

namespace scrivlane::platform::gtk {

// The GTK accelerator text of a normalised accelerator ("Ctrl+Shift+W" -> "<Control><Shift>w",
// "Ctrl+Super+F" -> "<Control><Super>f", "Ctrl+Enter" -> "<Control>Return"); none when a part
// is not one the shell's notation has.
std::optional<std::string> gtk_accelerator_text(std::string_view accelerator);

// Builds the bar: each top-level submenu a menu of the bar, its items with their labels (no
// mnemonics), enabled states and accelerators in `accel_group`; choosing an item calls
// `on_item` with its id on the main thread. Entries at top level that are not submenus are left
// out (a menu bar holds menus). Main thread only.
GtkWidget* build_menu_bar(const Menu& menu, GtkAccelGroup* accel_group,
                          std::function<void(const std::string&)> on_item);

}  // namespace scrivlane::platform::gtk
