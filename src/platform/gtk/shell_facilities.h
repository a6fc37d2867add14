// The facilities of the GTK shell that keep resources for the page: images, menus and tray
// icons behind resource handles, and the files dragged onto a window; and those that read and
// change the windows and their web views. GtkShell owns one, hands it
// every facility call its own dispatch does not serve, and tells it of each window it creates.
// Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <string>

#include "platform/gtk/app_facility.h"
#include "platform/gtk/menu_facility.h"
#include "platform/gtk/resource_table.h"
#include "platform/gtk/tray_icon.h"
#include "platform/gtk/window_facility.h"
#include "platform/shell/shell_invoke.h"

namespace scrivlane::platform::gtk {

class GtkShell;

class ShellFacilities final : public MenuHost, public WindowHost {
 public:
  explicit ShellFacilities(GtkShell& shell);
  ~ShellFacilities() override;
  ShellFacilities(const ShellFacilities&) = delete;
  ShellFacilities& operator=(const ShellFacilities&) = delete;

  // Runs the facility `name` and answers `call`; false, with nothing answered, when it is none
  // of these.
  bool run(const std::string& name, Invocation& call);

  // Called once for each window the shell creates, after its view exists: the application's
  // menu (when the page set one) becomes its bar, and files dragged onto it reach the page.
  void window_created(const std::string& label);

  // Called for each run event the shell delivers: the pages that listen hear it.
  void run_event(const RunEvent& event) { app_.run_event(event); }

  // MenuHost.
  std::string app_name() const override;
  bool has_window(std::string_view label) const override;
  void set_app_menu(std::shared_ptr<MenuNode> root) override;
  void set_window_menu(const std::string& label, std::shared_ptr<MenuNode> root) override;
  base::Result<void> popup(std::shared_ptr<MenuNode> menu, const std::string& window,
                           std::optional<MenuPoint> at) override;
  void menus_changed() override;

  // WindowHost.
  std::vector<HostWindow> host_windows() const override;
  void set_title(const std::string& label, const std::string& title) override;
  void toggle_maximize(const std::string& label) override;
  void set_fullscreen(const std::string& label, bool on) override;

 private:
  // The tree a window's bar shows: its own menu, else the application's; null: the shell's own.
  std::shared_ptr<MenuNode> bar_of(const std::string& label) const;
  void install_bar(const std::string& label);
  void on_item(const std::string& window, const std::shared_ptr<MenuNode>& node);
  void act_standard(const std::string& window, const std::string& id);
  static gboolean on_refresh(gpointer self);

  GtkShell& shell_;
  AppFacilities app_;
  ResourceTable resources_;
  TrayIcons trays_;
  std::shared_ptr<MenuNode> app_menu_;
  std::map<std::string, std::shared_ptr<MenuNode>, std::less<>> window_menus_;
  guint refresh_source_ = 0;
  GtkWidget* popup_ = nullptr;  // the last pop-up menu, destroyed when the next one opens
};

}  // namespace scrivlane::platform::gtk
