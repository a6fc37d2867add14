// The page-side client bootstrap slot, shipped as script text.
//
// The script defines the frozen object `__SCRIVLANE_CLIENT_BOOTSTRAP__` on the page's global
// object, a one-shot slot with two operations: `deliver(value)` (the core evaluates it with the
// page's client run id as a JSON string) and `take()` (the page's own code calls it once at start
// and gets a promise of that id, or of null). The start-up appends the text to the shell's page
// start-up script by plain concatenation, so the text begins and ends with a line holding a lone
// ";" (the reason is written in the script's own comments).
#pragma once

#include <string_view>

namespace scrivlane::client {

// The script, exactly as it is appended. Its first line and its last line are each ";".
std::string_view client_bootstrap_script();

}  // namespace scrivlane::client
