// Process entry of the scrivlane-headless executable: the desktop application over the headless
// shell, driven by JSON lines on standard input and output.
#include "app/headless_desktop.h"
#include "app/process_entry.h"

int main(int argc, char** argv) {
  return scrivlane::app::process_main(argc, argv, scrivlane::app::run_headless_desktop_on_stdio);
}
