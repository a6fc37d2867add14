/*
 * Builds GTK widgets from a menu tree by mutual recursion: widget_of makes the widget for one
 * node, and fill calls it for each child of a container. The two public builders make the outer
 * bar or menu and wrap the handler once, so that the items below share it. Activation runs the
 * other way, from the widget through on_activate to the node and then to the handler.
 */
#include "platform/gtk/menu_widgets.h"

#include "platform/gtk/menu_bar.h"

namespace scrivlane::platform::gtk {

namespace {

using SharedHandler = std::shared_ptr<MenuItemHandler>;

// One is allocated for each connected item and owned by that connection. The weak pointer lets a
// widget outlive its node without keeping it alive, and the shared handler lives as long as some
// connection holds it.
struct ItemData {
  std::weak_ptr<MenuNode> node;
  SharedHandler on_item;
};

void on_activate(GtkMenuItem* widget, gpointer user_data) {
  auto* data = static_cast<ItemData*>(user_data);
  auto node = data->node.lock();
  // The node was dropped while its widget was still there, so the activation is ignored.
  if (!node) return;
  // Stored before the handler runs, so that the handler already sees the new state in the node.
  if (node->kind == MenuNode::Kind::Check) node->checked = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(widget));
  (*data->on_item)(node);
}

// GObject calls this when the signal's closure goes away, for instance with its widget, which
// makes it the one place that frees the data.
void free_item_data(gpointer data, GClosure*) { delete static_cast<ItemData*>(data); }

void add_accelerator(GtkWidget* widget, const MenuNode& node, GtkAccelGroup* group) {
  if (!group || !node.accelerator) return;
  auto text = gtk_accelerator_text(*node.accelerator);
  if (!text) return;
  guint key = 0;
  GdkModifierType mods{};
  gtk_accelerator_parse(text->c_str(), &key, &mods);
  // The parser leaves the key at 0 for text it cannot read, and such an item simply gets no
  // shortcut. A working shortcut emits "activate", so a key press takes the same path as a click.
  if (key != 0) gtk_widget_add_accelerator(widget, "activate", group, key, mods, GTK_ACCEL_VISIBLE);
}

// An item showing `image` (scaled to the menu's icon size) before its label.
GtkWidget* icon_item(const MenuNode& node) {
  GtkWidget* item = gtk_menu_item_new();
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  if (node.icon) {
    // Only the width is looked up and then used for both sides, so the picture becomes square. The
    // 16 stands if the lookup sets nothing.
    int size = 16;
    gtk_icon_size_lookup(GTK_ICON_SIZE_MENU, &size, nullptr);
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(node.icon->pixbuf(), size, size, GDK_INTERP_BILINEAR);
    GtkWidget* image = gtk_image_new_from_pixbuf(scaled ? scaled : node.icon->pixbuf());
    // The image widget holds its own reference, so the one from scaling is released here.
    if (scaled) g_object_unref(scaled);
    gtk_box_pack_start(GTK_BOX(box), image, FALSE, FALSE, 0);
  }
  GtkWidget* label = gtk_accel_label_new(node.text.c_str());
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  // A label built by hand does not know its item. Without this link the shortcut would work but
  // not be shown.
  gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(label), item);
  gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(item), box);
  return item;
}

void fill(GtkWidget* menu, const MenuNode& parent, GtkAccelGroup* group, const SharedHandler& on_item);

GtkWidget* widget_of(const std::shared_ptr<MenuNode>& node, GtkAccelGroup* group, const SharedHandler& on_item) {
  GtkWidget* widget = nullptr;
  switch (node->kind) {
    case MenuNode::Kind::Separator:
      return gtk_separator_menu_item_new();
    case MenuNode::Kind::Menu:
    case MenuNode::Kind::Submenu: {
      widget = gtk_menu_item_new_with_label(node->text.c_str());
      GtkWidget* sub = gtk_menu_new();
      if (group) gtk_menu_set_accel_group(GTK_MENU(sub), group);
      fill(sub, *node, group, on_item);
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), sub);
      gtk_widget_set_sensitive(widget, node->enabled);
      // Containers return before the signal is connected, so opening a submenu does not reach the
      // handler.
      return widget;
    }
    case MenuNode::Kind::Check:
      widget = gtk_check_menu_item_new_with_label(node->text.c_str());
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), node->checked);
      break;
    case MenuNode::Kind::Icon:
      widget = icon_item(*node);
      break;
    case MenuNode::Kind::Item:
    case MenuNode::Kind::Predefined:
      widget = gtk_menu_item_new_with_label(node->text.c_str());
      break;
  }
  gtk_widget_set_sensitive(widget, node->enabled);
  add_accelerator(widget, *node, group);
  // Connected after the state is set, so that setting it reports nothing.
  g_signal_connect_data(widget, "activate", G_CALLBACK(on_activate), new ItemData{node, on_item}, free_item_data,
                        GConnectFlags{});
  return widget;
}

void fill(GtkWidget* menu, const MenuNode& parent, GtkAccelGroup* group, const SharedHandler& on_item) {
  for (const auto& item : parent.items) gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget_of(item, group, on_item));
}

}  // namespace

GtkWidget* build_tree_menu_bar(const MenuNode& root, GtkAccelGroup* accel_group, MenuItemHandler on_item) {
  auto shared = std::make_shared<MenuItemHandler>(std::move(on_item));
  GtkWidget* bar = gtk_menu_bar_new();
  for (const auto& top : root.items) {
    if (!top->is_container()) continue;
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), widget_of(top, accel_group, shared));
  }
  return bar;
}

GtkWidget* build_tree_menu(const MenuNode& menu, GtkAccelGroup* accel_group, MenuItemHandler on_item) {
  auto shared = std::make_shared<MenuItemHandler>(std::move(on_item));
  GtkWidget* widget = gtk_menu_new();
  if (accel_group) gtk_menu_set_accel_group(GTK_MENU(widget), accel_group);
  fill(widget, menu, accel_group, shared);
  return widget;
}

}  // namespace scrivlane::platform::gtk
