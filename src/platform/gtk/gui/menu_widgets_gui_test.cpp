// The page's menus drawn in a real window on a display: items activated and accelerators pressed
// reach the handler with their nodes, a check item toggles first, and a redrawn bar keeps the
// state. Run inside tests/gui/gui-session.
#include <gtest/gtest.h>

#include "platform/gtk/menu_widgets.h"
#include "platform/gtk/testing/widget_search.h"

namespace scrivlane::platform::gtk {
namespace {

// Builds a small menu tree by hand, lets build_tree_menu_bar and build_tree_menu turn it into GTK
// widgets, and drives those widgets with activations and key presses. The fixture holds the tree,
// one accelerator group and one window. A test changes the nodes and then calls bar() again, which
// builds a new bar from the tree. Handler calls gather in seen_ in the order they arrive, so one
// comparison checks both which nodes were reached and when.
std::shared_ptr<MenuNode> node(MenuNode::Kind kind, std::string id, std::string text,
                               std::vector<std::shared_ptr<MenuNode>> items = {}) {
  auto n = std::make_shared<MenuNode>();
  n->kind = kind;
  n->id = std::move(id);
  n->text = std::move(text);
  n->items = std::move(items);
  return n;
}

class MenuWidgets : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }

  void SetUp() override {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    accel_ = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(window_), accel_);
    find_ = node(MenuNode::Kind::Item, "find", "Find");
    find_->accelerator = "Ctrl+K";
    wrap_ = node(MenuNode::Kind::Check, "wrap", "Wrap");
    icon_ = node(MenuNode::Kind::Icon, "icon", "Icon");
    auto made = image_from_rgba(std::vector<uint8_t>(4 * 4 * 4, 200), 4, 4);
    // A fatal failure here skips the test body but still runs TearDown, so the window and the
    // accelerator group are made before this point.
    ASSERT_TRUE(made);
    icon_->icon = *made;
    auto inner = node(MenuNode::Kind::Submenu, "", "More", {icon_});
    auto edit =
        node(MenuNode::Kind::Submenu, "", "Edit", {find_, node(MenuNode::Kind::Separator, "", ""), wrap_, inner});
    // The item "top" lies directly under the root, outside a submenu, to show that the bar leaves
    // such an entry out.
    root_ = node(MenuNode::Kind::Menu, "", "", {edit, node(MenuNode::Kind::Item, "top", "left out")});
  }
  void TearDown() override {
    gtk_widget_destroy(window_);
    g_object_unref(accel_);
  }

  GtkWidget* bar() {
    // For a check node the record includes its state at the moment of the call, so "wrap=on"
    // proves that the node was changed before the handler ran.
    GtkWidget* bar = build_tree_menu_bar(*root_, accel_, [this](const std::shared_ptr<MenuNode>& n) {
      seen_.push_back(n->id + (n->kind == MenuNode::Kind::Check ? (n->checked ? "=on" : "=off") : ""));
    });
    // A GtkBin holds a single child, so the old bar has to go before the new one can be added.
    if (GtkWidget* old = gtk_bin_get_child(GTK_BIN(window_))) gtk_widget_destroy(old);
    gtk_container_add(GTK_CONTAINER(window_), bar);
    gtk_widget_show_all(window_);
    return bar;
  }

  GtkWidget* window_ = nullptr;
  GtkAccelGroup* accel_ = nullptr;
  std::shared_ptr<MenuNode> root_, find_, wrap_, icon_;
  std::vector<std::string> seen_;
};

TEST_F(MenuWidgets, ItemsAndAcceleratorsReachTheHandler) {
  GtkWidget* b = bar();
  auto top = testing::children_of(b);
  ASSERT_EQ(top.size(), 1u);  // the bar holds menus only
  auto edit = testing::children_of(gtk_menu_item_get_submenu(GTK_MENU_ITEM(top[0])));
  ASSERT_EQ(edit.size(), 4u);
  EXPECT_TRUE(GTK_IS_SEPARATOR_MENU_ITEM(edit[1]));
  ASSERT_TRUE(GTK_IS_CHECK_MENU_ITEM(edit[2]));

  gtk_menu_item_activate(GTK_MENU_ITEM(edit[0]));
  gtk_menu_item_activate(GTK_MENU_ITEM(edit[2]));
  EXPECT_TRUE(wrap_->checked);
  EXPECT_TRUE(gtk_accel_groups_activate(G_OBJECT(window_), GDK_KEY_k, GDK_CONTROL_MASK));
  // The same key without Ctrl must find nothing, which shows that the modifier is part of the
  // match.
  EXPECT_FALSE(gtk_accel_groups_activate(G_OBJECT(window_), GDK_KEY_k, GdkModifierType{}));
  auto more = testing::children_of(gtk_menu_item_get_submenu(GTK_MENU_ITEM(edit[3])));
  ASSERT_EQ(more.size(), 1u);
  gtk_menu_item_activate(GTK_MENU_ITEM(more[0]));
  EXPECT_EQ(seen_, (std::vector<std::string>{"find", "wrap=on", "find", "icon"}));

  // Drawn again from the tree: the check stays on, a disabled item cannot be activated, the
  // changed text shows.
  find_->enabled = false;
  wrap_->text = "Wrap lines";
  b = bar();
  // The earlier widgets were destroyed with the old bar, so the entries are looked up again.
  edit = testing::children_of(gtk_menu_item_get_submenu(GTK_MENU_ITEM(testing::children_of(b)[0])));
  EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(edit[2])));
  EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(edit[2])), "Wrap lines");
  EXPECT_FALSE(gtk_widget_is_sensitive(edit[0]));
  seen_.clear();
  gtk_menu_item_activate(GTK_MENU_ITEM(edit[2]));
  // One activation gives "off" only if the new check item began from the node's checked state.
  EXPECT_EQ(seen_, (std::vector<std::string>{"wrap=off"}));
}

TEST_F(MenuWidgets, APopupOpensAtAPointOfTheWindow) {
  // The window must be on the screen first, because the popup is placed against its GdkWindow.
  bar();
  while (gtk_events_pending()) gtk_main_iteration();
  GtkWidget* menu = build_tree_menu(*root_->items[0], nullptr, [](const std::shared_ptr<MenuNode>&) {});
  gtk_menu_attach_to_widget(GTK_MENU(menu), window_, nullptr);
  gtk_widget_show_all(menu);
  GdkRectangle rect{10, 20, 1, 1};
  // Both anchors are north-west, so the menu's top left corner is asked to sit at (10, 20) in the
  // window.
  gtk_menu_popup_at_rect(GTK_MENU(menu), gtk_widget_get_window(window_), &rect, GDK_GRAVITY_NORTH_WEST,
                         GDK_GRAVITY_NORTH_WEST, nullptr);
  EXPECT_TRUE(gtk_widget_get_visible(menu));
  EXPECT_EQ(testing::children_of(menu).size(), 4u);
  gtk_menu_popdown(GTK_MENU(menu));
  gtk_widget_destroy(menu);
}

}  // namespace
}  // namespace scrivlane::platform::gtk
