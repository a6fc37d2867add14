/*
 * Walks GTK's widget tree and returns plain pointers. The searches by label and by type take the
 * first match from the depth-first list that collect fills. No references are taken, so a result
 * is valid just as long as its widget lives.
 */
#include "platform/gtk/testing/widget_search.h"

namespace scrivlane::platform::gtk::testing {
namespace {

void collect(GtkWidget* widget, std::vector<GtkWidget*>& out) {
  out.push_back(widget);
  // A submenu hangs on its item as a property and is not among the container's children, so it
  // needs a step of its own.
  if (GTK_IS_MENU_ITEM(widget)) {
    if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(widget))) collect(sub, out);
  }
  if (GTK_IS_CONTAINER(widget)) {
    for (GtkWidget* child : children_of(widget)) collect(child, out);
  }
}

}  // namespace

std::vector<GtkWindow*> toplevels() {
  std::vector<GtkWindow*> out;
  GList* list = gtk_window_list_toplevels();
  for (GList* l = list; l; l = l->next) out.push_back(GTK_WINDOW(l->data));
  // Frees the list cells alone; the windows still belong to the toolkit.
  g_list_free(list);
  return out;
}

GtkWindow* toplevel_titled(std::string_view title) {
  GtkWindow* found = nullptr;
  for (GtkWindow* w : toplevels()) {
    // A window may have no title, and null must not reach string_view. The loop runs on after a
    // match, so the last one wins.
    if (gtk_window_get_title(w) && std::string_view(gtk_window_get_title(w)) == title) found = w;
  }
  return found;
}

std::vector<GtkWidget*> children_of(GtkWidget* container) {
  std::vector<GtkWidget*> out;
  GList* list = gtk_container_get_children(GTK_CONTAINER(container));
  for (GList* l = list; l; l = l->next) out.push_back(GTK_WIDGET(l->data));
  g_list_free(list);
  return out;
}

std::vector<GtkWidget*> widgets_below(GtkWidget* root) {
  std::vector<GtkWidget*> out;
  collect(root, out);
  return out;
}

GtkMenuItem* menu_item_labelled(GtkWidget* root, std::string_view label) {
  for (GtkWidget* w : widgets_below(root)) {
    if (GTK_IS_MENU_ITEM(w) && gtk_menu_item_get_label(GTK_MENU_ITEM(w)) &&
        label == gtk_menu_item_get_label(GTK_MENU_ITEM(w)))
      return GTK_MENU_ITEM(w);
  }
  return nullptr;
}

WebKitWebView* web_view_below(GtkWidget* root) {
  for (GtkWidget* w : widgets_below(root)) {
    if (WEBKIT_IS_WEB_VIEW(w)) return WEBKIT_WEB_VIEW(w);
  }
  return nullptr;
}

}  // namespace scrivlane::platform::gtk::testing
