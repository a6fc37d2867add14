/*
 * Holds the page script as one raw string literal and hands it out as a view. In the script,
 * take() and deliver() meet in the variables of one closure, and whichever comes first leaves
 * something for the other. A delivery that comes first is parked in candidate until take()
 * collects it; a take() that comes first parks its resolve function in waiting, and the delivery
 * calls it.
 */
#include "client/client_bootstrap_script.h"

namespace scrivlane::client {

namespace {

// The js delimiter is needed because the script's comments contain a closing parenthesis followed
// by a quote, which would end a plain raw string. The first ";" must stay directly behind the
// opening parenthesis, since a line break there would make the first line empty.
constexpr std::string_view kScript = R"js(;
// Scrivlane client bootstrap slot.
//
// This text is appended to the shell's page start-up script by plain concatenation. That script
// ends in an immediately invoked function expression without a terminating semicolon, and
// automatic semicolon insertion does not separate ")" from a following "(": an addition that
// began with "(" would be parsed as a call on the value of the preceding expression, and the
// whole start-up script would stop with a type error before this slot exists. The shell's own
// internals are defined earlier and survive, so the page would still look like a working web
// view; the only symptom would be that the core's delivery evaluates against an undefined slot,
// and since evaluating script reports nothing back, the core would count that delivery as done.
// The lone ";" on the first line ends whatever precedes this text; the lone ";" on the last line
// does the same for anything appended after it.
//
// The slot accepts at most one delivery (the first non-empty string) and hands it out at most
// once: the first take() gets it, waiting for it when it has not arrived yet; every later take()
// gets null. Neither operation ever throws.
(() => {
  "use strict";
  const property = "__SCRIVLANE_CLIENT_BOOTSTRAP__";
  if (Object.prototype.hasOwnProperty.call(window, property)) {
    return;
  }
  let delivered = false;
  let taken = false;
  let candidate = null;
  let waiting = null;
  const slot = Object.freeze({
    take() {
      if (taken) {
        return Promise.resolve(null);
      }
      taken = true;
      if (delivered) {
        const value = candidate;
        candidate = null;
        return Promise.resolve(value);
      }
      return new Promise((resolve) => {
        waiting = resolve;
      });
    },
    deliver(value) {
      if (delivered || typeof value !== "string" || value === "") {
        return false;
      }
      delivered = true;
      if (waiting !== null) {
        const resolve = waiting;
        waiting = null;
        resolve(value);
      } else {
        candidate = value;
      }
      return true;
    },
  });
  Object.defineProperty(window, property, {
    value: slot,
    configurable: false,
    enumerable: false,
    writable: false,
  });
})();
;)js";

}  // namespace

// The view points into a literal with static storage, so callers may keep it without copying.
std::string_view client_bootstrap_script() { return kScript; }

}  // namespace scrivlane::client
