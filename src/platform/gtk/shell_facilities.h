// The facilities of the GTK shell that keep resources for the page: images, menus and tray
// icons behind resource handles, and the files dragged onto a window. GtkShell owns one and hands
// it every facility call its own dispatch does not serve, and each window it creates.
// Main thread only.
#pragma once

#include <memory>
#include <string>

#include "platform/gtk/resource_table.h"
#include "platform/shell/shell_invoke.h"

namespace scrivlane::platform::gtk {

class GtkShell;

class ShellFacilities {
 public:
  explicit ShellFacilities(GtkShell& shell);
  ~ShellFacilities();
  ShellFacilities(const ShellFacilities&) = delete;
  ShellFacilities& operator=(const ShellFacilities&) = delete;

  // Runs the facility `name` and answers `call`; false, with nothing answered, when it is none
  // of these.
  bool run(const std::string& name, Invocation& call);

  // Called once for each window the shell creates, after its view and bar exist.
  void window_created(const std::string& label);

  ResourceTable& resources() { return resources_; }

 private:
  GtkShell& shell_;
  ResourceTable resources_;
};

}  // namespace scrivlane::platform::gtk
