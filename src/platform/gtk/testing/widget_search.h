// Finding the widgets of a test's windows: the toplevels, a window by its title, the widgets
// below one (menu items' submenus included), a menu item by its label and the web view.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string_view>
#include <vector>

namespace scrivlane::platform::gtk::testing {

// The toolkit's toplevel windows, in its order.
std::vector<GtkWindow*> toplevels();

// A toplevel titled `title` (the last in the toolkit's order when several are); null when none.
GtkWindow* toplevel_titled(std::string_view title);

// The direct children of the container `container`, in order.
std::vector<GtkWidget*> children_of(GtkWidget* container);

// `root` and every widget below it, depth first; a menu item's submenu counts as below the item.
std::vector<GtkWidget*> widgets_below(GtkWidget* root);

// The first menu item below `root` whose label is `label`; null when none.
GtkMenuItem* menu_item_labelled(GtkWidget* root, std::string_view label);

// The first web view below `root`; null when none.
WebKitWebView* web_view_below(GtkWidget* root);

}  // namespace scrivlane::platform::gtk::testing
