// Process entry of the scrivlane executable.
#include "app/process_entry.h"

int main(int argc, char** argv) { return scrivlane::app::process_main(argc, argv); }
