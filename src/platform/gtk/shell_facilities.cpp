/*
 * Carries out shell calls for one GtkShell: run offers a call to the application, image, menu,
 * window, web view and tray facilities in turn. Menus are shared MenuNode trees from which the
 * widgets of bars, tray menus and popups are built, and menus_changed queues one idle refresh that
 * rebuilds the bars and tells the trays. Activated items come back through on_item, which acts on
 * standard entries and passes other ids to the shell's handlers and the page. The windows and the
 * mirrored menu are the shell's own state, read and changed here.
 */
#include "platform/gtk/shell_facilities.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "platform/app_folder.h"
#include "platform/gtk/file_drop.h"
#include "platform/gtk/gtk_shell.h"
#include "platform/gtk/image_resource.h"
#include "platform/gtk/menu_widgets.h"
#include "platform/gtk/webview_facility.h"

namespace scrivlane::platform::gtk {

namespace {

// The folder for tray icon files when the page set none: "tray-icons" in the application folder,
// for its owner only.
base::Result<std::string> tray_icon_folder() {
  auto folder = app_folder_entry("tray-icons");
  if (!folder) return folder;
  // The mode given to mkdir applies to folders it creates, so chmod narrows one that was already
  // there. After a failed mkdir chmod is not tried, so errno belongs to the step that failed.
  if (g_mkdir_with_parents(folder->c_str(), 0700) != 0 || ::chmod(folder->c_str(), 0700) != 0)
    return base::fail(fmt::format("cannot make the tray icon folder {}: {}", *folder, std::strerror(errno)));
  return folder;
}

}  // namespace

ShellFacilities::ShellFacilities(GtkShell& shell)
    : shell_(shell),
      app_(shell.config_, shell.next_listener_,
           [&shell](const std::string& webview, std::string_view name, std::string payload) {
             shell.emit_to(webview, name, std::move(payload));
           }),
      trays_(
          resources_,
          [this](const MenuNode& tree) {
            // A tray's menu belongs to no window: its standard entries act on the first one.
            std::string window = shell_.windows_.empty() ? std::string() : shell_.windows_.begin()->first;
            // The label is fixed when the menu is built, not when an item is chosen. With no
            // window it is empty and act_standard does nothing, while other items still reach the
            // handlers and the page.
            return build_tree_menu(tree, nullptr,
                                   [this, window](const std::shared_ptr<MenuNode>& node) { on_item(window, node); });
          },
          tray_icon_folder) {}

ShellFacilities::~ShellFacilities() {
  // The queued refresh holds a raw pointer to this object and must not run after it.
  if (refresh_source_) g_source_remove(refresh_source_);
  if (popup_) {
    // The weak pointer goes first: it holds a member's address, which GObject would write to if
    // the widget outlived this object.
    g_object_remove_weak_pointer(G_OBJECT(popup_), reinterpret_cast<gpointer*>(&popup_));
    gtk_widget_destroy(popup_);
  }
}

// The first facility that knows the name takes the call and the later ones are not asked; false
// means none took it.
bool ShellFacilities::run(const std::string& name, Invocation& call) {
  if (app_.run(name, call)) return true;
  if (run_image_facility(resources_, name, call, call.responder)) return true;
  if (run_menu_facility(resources_, *this, name, call, call.responder)) return true;
  if (run_window_facility(*this, name, call, call.responder) || run_webview_facility(*this, name, call, call.responder))
    return true;
  return trays_.run(name, call, call.responder);
}

void ShellFacilities::window_created(const std::string& label) {
  auto it = shell_.windows_.find(label);
  if (it == shell_.windows_.end()) return;
  take_file_drags(GTK_WIDGET(it->second->view), [this, label](std::string_view event, nlohmann::json payload) {
    shell_.emit_to(label, event, payload.dump());
  });
  // The bar appears at the next idle moment, not on return; with no menu to show, no refresh is
  // queued.
  if (bar_of(label)) menus_changed();
}

// --- menus -----------------------------------------------------------------------------------

std::string ShellFacilities::app_name() const { return shell_.config_.product_name; }

bool ShellFacilities::has_window(std::string_view label) const {
  return shell_.windows_.find(label) != shell_.windows_.end();
}

// A window's own menu hides the application's; null when neither is set.
std::shared_ptr<MenuNode> ShellFacilities::bar_of(const std::string& label) const {
  if (auto it = window_menus_.find(label); it != window_menus_.end()) return it->second;
  return app_menu_;
}

// The root must not be null, as it is dereferenced for the mirror. Windows with their own menu
// keep it, since install_bar asks bar_of. The lock covers the mirrored copy, not the widgets.
void ShellFacilities::set_app_menu(std::shared_ptr<MenuNode> root) {
  app_menu_ = std::move(root);
  for (const auto& [label, _] : shell_.windows_) install_bar(label);
  std::lock_guard lock(shell_.mirror_mu_);
  shell_.menu_ = menu_of(*app_menu_);
}

void ShellFacilities::set_window_menu(const std::string& label, std::shared_ptr<MenuNode> root) {
  window_menus_[label] = std::move(root);
  install_bar(label);
}

void ShellFacilities::install_bar(const std::string& label) {
  auto it = shell_.windows_.find(label);
  auto tree = bar_of(label);
  if (it == shell_.windows_.end() || !tree) return;
  GtkShell::Window& w = *it->second;
  if (w.menu_bar) gtk_widget_destroy(w.menu_bar);
  w.menu_bar = build_tree_menu_bar(*tree, w.accel,
                                   [this, label](const std::shared_ptr<MenuNode>& node) { on_item(label, node); });
  gtk_box_pack_start(GTK_BOX(w.box), w.menu_bar, FALSE, FALSE, 0);
  // Packing puts the bar after the box's other children; position 0 moves it to the front.
  gtk_box_reorder_child(GTK_BOX(w.box), w.menu_bar, 0);
  gtk_widget_show_all(w.menu_bar);
}

void ShellFacilities::menus_changed() {
  // Drawn again once the main loop is idle: a change may come from an item's own activation,
  // whose widget must outlive its signal.
  if (!refresh_source_) refresh_source_ = g_idle_add(on_refresh, this);
}

gboolean ShellFacilities::on_refresh(gpointer self) {
  auto* facilities = static_cast<ShellFacilities*>(self);
  // Cleared before the work, so a change made during it queues another refresh and the destructor
  // does not remove a source that has ended.
  facilities->refresh_source_ = 0;
  facilities->trays_.menus_changed();
  for (const auto& [label, _] : facilities->shell_.windows_) facilities->install_bar(label);
  if (facilities->app_menu_) {
    std::lock_guard lock(facilities->shell_.mirror_mu_);
    facilities->shell_.menu_ = menu_of(*facilities->app_menu_);
  }
  return G_SOURCE_REMOVE;
}

base::Result<void> ShellFacilities::popup(std::shared_ptr<MenuNode> menu, const std::string& window,
                                          std::optional<MenuPoint> at) {
  auto it = shell_.windows_.find(window);
  if (it == shell_.windows_.end()) return base::fail(fmt::format("window {} not found", window));
  GtkShell::Window& w = *it->second;
  if (popup_) {
    g_object_remove_weak_pointer(G_OBJECT(popup_), reinterpret_cast<gpointer*>(&popup_));
    gtk_widget_destroy(popup_);
    popup_ = nullptr;
  }
  popup_ =
      build_tree_menu(*menu, nullptr, [this, window](const std::shared_ptr<MenuNode>& node) { on_item(window, node); });
  // If the menu is finalised elsewhere, popup_ turns null, so neither the next popup nor the
  // destructor touches a dead widget.
  g_object_add_weak_pointer(G_OBJECT(popup_), reinterpret_cast<gpointer*>(&popup_));
  gtk_menu_attach_to_widget(GTK_MENU(popup_), GTK_WIDGET(w.window), nullptr);
  gtk_widget_show_all(popup_);
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(w.window));
  // Without a position, or before the window has a GDK surface, the menu opens at the pointer.
  if (at && surface) {
    GdkRectangle rect{static_cast<int>(at->x), static_cast<int>(at->y), 1, 1};
    gtk_menu_popup_at_rect(GTK_MENU(popup_), surface, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
  } else {
    gtk_menu_popup_at_pointer(GTK_MENU(popup_), nullptr);
  }
  return {};
}

void ShellFacilities::on_item(const std::string& window, const std::shared_ptr<MenuNode>& node) {
  // A check item has toggled itself: every other place that shows it follows.
  if (node->kind == MenuNode::Kind::Check) menus_changed();
  // Standard entries end here, unseen by the handlers and the page; a Predefined node with another
  // id goes on like an ordinary item.
  if (node->kind == MenuNode::Kind::Predefined && is_standard_menu_id(node->id)) {
    act_standard(window, node->id);
    return;
  }
  // Handlers run before the page is told. The payload is JSON, so an id such as save travels with
  // its quotes.
  for (auto& handler : shell_.menu_handlers_) handler(shell_, node->id);
  (void)shell_.emit("menu-event", nlohmann::json(node->id).dump());
}

void ShellFacilities::act_standard(const std::string& window, const std::string& id) {
  auto it = shell_.windows_.find(window);
  if (it == shell_.windows_.end()) return;
  if (id == "hide-others") return;  // every window of the application is its own: nothing to hide
  if (id == "about") {
    GtkWidget* about = gtk_about_dialog_new();
    gtk_window_set_transient_for(GTK_WINDOW(about), it->second->window);
    gtk_about_dialog_set_program_name(GTK_ABOUT_DIALOG(about), shell_.config_.product_name.c_str());
    gtk_about_dialog_set_version(GTK_ABOUT_DIALOG(about), shell_.config_.version.c_str());
    // Showing the dialog does not wait for an answer, so the dialog destroys itself when a
    // response arrives.
    g_signal_connect(about, "response",
                     G_CALLBACK(+[](GtkDialog* dialog, gint, gpointer) { gtk_widget_destroy(GTK_WIDGET(dialog)); }),
                     nullptr);
    gtk_widget_show(about);
    return;
  }
  shell_.on_menu_item(*it->second, id);
}

// --- windows and web views --------------------------------------------------------------------

std::vector<HostWindow> ShellFacilities::host_windows() const {
  std::vector<HostWindow> out;
  for (const auto& [label, w] : shell_.windows_) out.push_back(HostWindow{label, w->webview_label, w->window, w->view});
  return out;
}

void ShellFacilities::set_title(const std::string& label, const std::string& title) {
  (void)shell_.set_window_title(label, title);
}

void ShellFacilities::toggle_maximize(const std::string& label) {
  // As the menu's Zoom entry does.
  if (GtkShell::Window* w = shell_.find_window(label)) shell_.on_menu_item(*w, "maximize");
}

void ShellFacilities::set_fullscreen(const std::string& label, bool on) {
  // The shell's flag, which the menu's Toggle Full Screen entry flips, follows the request.
  GtkShell::Window* w = shell_.find_window(label);
  if (!w) return;
  // Set, not flipped, so repeating a request leaves the flag as it is.
  w->fullscreen = on;
  if (on) {
    gtk_window_fullscreen(w->window);
  } else {
    gtk_window_unfullscreen(w->window);
  }
}

// Built on the first call and kept by the shell, so later calls share the same menus, handles and
// trays.
ShellFacilities& GtkShell::facilities() {
  if (!facilities_) facilities_ = std::make_shared<ShellFacilities>(*this);
  return *facilities_;
}

}  // namespace scrivlane::platform::gtk
