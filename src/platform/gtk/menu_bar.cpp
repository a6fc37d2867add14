/*
 * Turns the shell's menu model into GTK widgets. build_menu_bar makes one bar item per top-level
 * submenu and hands its children to fill_menu, which calls itself for nested submenus.
 * Accelerators pass through gtk_accelerator_text and then GTK's own parser before they are
 * attached to an item. All items of a bar share one callback, kept alive by the signal data of the
 * items that use it.
 */
#include "platform/gtk/menu_bar.h"

#include <cctype>
#include <memory>

namespace scrivlane::platform::gtk {

namespace {

std::optional<std::string> gtk_key_name(std::string_view key) {
  // A single letter or digit names itself in lower case, "W" giving "w"; Shift is expressed by the
  // modifier alone. The cast matters because the cctype functions are undefined for negative char
  // values.
  if (key.size() == 1 && std::isalnum(static_cast<unsigned char>(key[0]))) {
    return std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(key[0]))));
  }
  std::string lower;
  for (char c : key) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  struct Named {
    std::string_view shell;
    std::string_view gtk;
  };
  // The shell names are lower case and compared with the lowered key, so "PageUp" finds "pageup"
  // and gives "Page_Up". The plus key needs a word because "+" separates the parts of an
  // accelerator.
  static constexpr Named kNamed[] = {
      {"enter", "Return"},  {"tab", "Tab"},     {"space", "space"},    {"backspace", "BackSpace"}, {"delete", "Delete"},
      {"escape", "Escape"}, {"up", "Up"},       {"down", "Down"},      {"left", "Left"},           {"right", "Right"},
      {"home", "Home"},     {"end", "End"},     {"pageup", "Page_Up"}, {"pagedown", "Page_Down"},  {"plus", "plus"},
      {"minus", "minus"},   {"comma", "comma"}, {"period", "period"}};
  for (const auto& n : kNamed) {
    if (lower == n.shell) return std::string(n.gtk);
  }
  // Function keys: "f" and one or two digits, so "f12" gives "F12". The number's range is not
  // checked here; for "F99" GTK's parser reports key 0 and fill_menu attaches no accelerator. A
  // lone "f" was already taken as a letter above.
  if (lower.size() >= 2 && lower.size() <= 3 && lower[0] == 'f') {
    for (size_t i = 1; i < lower.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(lower[i]))) return std::nullopt;
    }
    return "F" + lower.substr(1);
  }
  return std::nullopt;
}

// The user data of one item's signal handler: its own copy of the id, so the MenuEntry need not
// outlive the build, and a share in the bar's callback.
struct ItemData {
  std::string id;
  std::shared_ptr<std::function<void(const std::string&)>> on_item;
};

void on_activate(GtkMenuItem*, gpointer user_data) {
  auto* data = static_cast<ItemData*>(user_data);
  (*data->on_item)(data->id);
}

// GLib calls this when the handler's closure is finalized, which ends the item's share in the
// callback.
void free_item_data(gpointer data, GClosure*) { delete static_cast<ItemData*>(data); }

void fill_menu(GtkWidget* menu, const std::vector<MenuEntry>& entries, GtkAccelGroup* group,
               const std::shared_ptr<std::function<void(const std::string&)>>& on_item) {
  for (const auto& entry : entries) {
    GtkWidget* widget = nullptr;
    switch (entry.kind) {
      case MenuEntry::Kind::Separator:
        widget = gtk_separator_menu_item_new();
        break;
      case MenuEntry::Kind::Submenu: {
        widget = gtk_menu_item_new_with_label(entry.label.c_str());
        GtkWidget* sub = gtk_menu_new();
        gtk_menu_set_accel_group(GTK_MENU(sub), group);
        fill_menu(sub, entry.children, group, on_item);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), sub);
        break;
      }
      case MenuEntry::Kind::Item: {
        widget = gtk_menu_item_new_with_label(entry.label.c_str());
        gtk_widget_set_sensitive(widget, entry.enabled);
        if (entry.accelerator) {
          if (auto text = gtk_accelerator_text(*entry.accelerator)) {
            guint key = 0;
            GdkModifierType mods{};
            gtk_accelerator_parse(text->c_str(), &key, &mods);
            // Key 0 means that GTK could not parse the text; the item is then built without an
            // accelerator.
            if (key != 0) gtk_widget_add_accelerator(widget, "activate", group, key, mods, GTK_ACCEL_VISIBLE);
          }
        }
        // The closure takes ownership of the new ItemData and releases it through free_item_data.
        g_signal_connect_data(widget, "activate", G_CALLBACK(on_activate), new ItemData{entry.id, on_item},
                              free_item_data, GConnectFlags{});
        break;
      }
    }
    // The new widget has a floating reference, which the menu takes over here.
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
  }
}

}  // namespace

// Each "+" ends a modifier, and what follows the last one is the key. For "Ctrl+Shift+W" the loop
// reads [0,4) and [5,10), then leaves "W" from 11. Modifiers must match exactly, so "ctrl+W" gives
// none, and so does "Ctrl+", whose key is empty.
std::optional<std::string> gtk_accelerator_text(std::string_view accelerator) {
  std::string out;
  size_t start = 0;
  for (;;) {
    size_t plus = accelerator.find('+', start);
    if (plus == std::string_view::npos) break;
    std::string_view mod = accelerator.substr(start, plus - start);
    if (mod == "Ctrl") {
      out += "<Control>";
    } else if (mod == "Shift") {
      out += "<Shift>";
    } else if (mod == "Alt") {
      out += "<Alt>";
    } else if (mod == "Super") {
      out += "<Super>";
    } else {
      return std::nullopt;
    }
    start = plus + 1;
  }
  auto key = gtk_key_name(accelerator.substr(start));
  if (!key) return std::nullopt;
  return out + *key;
}

GtkWidget* build_menu_bar(const Menu& menu, GtkAccelGroup* accel_group,
                          std::function<void(const std::string&)> on_item) {
  // The items outlive this call, so the callback moves to the heap, where they can share it
  // instead of each copying it.
  auto shared = std::make_shared<std::function<void(const std::string&)>>(std::move(on_item));
  GtkWidget* bar = gtk_menu_bar_new();
  for (const auto& top : menu.entries) {
    if (!top.is_submenu()) continue;
    GtkWidget* item = gtk_menu_item_new_with_label(top.label.c_str());
    GtkWidget* sub = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(sub), accel_group);
    fill_menu(sub, top.children, accel_group, shared);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), sub);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), item);
  }
  // The bar still has its floating reference; the container it is added to takes that over.
  return bar;
}

}  // namespace scrivlane::platform::gtk
