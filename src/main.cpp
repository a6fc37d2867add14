// Process entry of the scrivlane executable: the desktop application in its window, over the GTK
// shell.
#include <memory>

#include "app/process_entry.h"
#include "app/startup.h"
#include "platform/gtk/gtk_shell.h"

namespace {

int run_gtk_desktop() {
  return scrivlane::app::run_desktop([]() -> scrivlane::base::Result<scrivlane::app::DesktopHost> {
    scrivlane::app::DesktopHost host;
    host.shell = std::make_shared<scrivlane::platform::gtk::GtkShell>();
    return host;
  });
}

}  // namespace

int main(int argc, char** argv) { return scrivlane::app::process_main(argc, argv, run_gtk_desktop); }
