// The shell's own part of the page start-up script: the internals object through which the page
// calls commands and facilities and receives events, the dialogs' alert and confirm, and the
// opener's link handling.
//
// It defines the frozen, non-writable global `__SCRIVLANE_INTERNALS__` with
//   invoke(command, args) -> promise   (the answer's value, or the rejection's)
//   listen(event, handler) -> promise of a function that stops listening
//   emit(event, payload), emitTo(target, event, payload) -> promise
//   dispatchEvent(event, payload)       (what the shell evaluates to deliver an event)
// over the native call that the web-process extension defines in the main frame only. The
// script runs in the main frame only (a user script at document start); the core's additions are
// appended after it, and it ends in an immediately invoked function expression without a
// terminating semicolon.
#pragma once

#include <string>
#include <string_view>

namespace scrivlane::platform::gtk {

// The global the script defines, and the one the shell evaluates events against.
inline constexpr std::string_view kInternalsGlobal = "__SCRIVLANE_INTERNALS__";

// The script text: the internals, then the dialogs' part (alert and confirm) when `dialogs`, then
// the opener's link handling when `opener`.
std::string shell_page_script(bool dialogs, bool opener);

// The statement that delivers the event `name` (its JSON string written here) with the JSON text
// `payload` (null when empty) to the page's listeners.
std::string event_dispatch_script(std::string_view name, std::string_view payload);

}  // namespace scrivlane::platform::gtk
