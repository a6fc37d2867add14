// Process entry of the scrivlane executable: the desktop application in its window. Until the
// graphical shell is linked here, the desktop runs over the headless shell.
#include "app/headless_desktop.h"
#include "app/process_entry.h"

int main(int argc, char** argv) {
  return scrivlane::app::process_main(argc, argv, scrivlane::app::run_headless_desktop_on_stdio);
}
