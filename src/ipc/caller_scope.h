// CallerScope: who sends a command.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "base/json_reader.h"
#include "ipc/resource_scope.h"

namespace scrivlane::ipc {

struct CallerScope {
  // "ui": the page's client run and the resource its command is about.
  struct Ui {
    std::string client_run;  // "clientRun", not empty
    ResourceScope resource;
    friend bool operator==(const Ui&, const Ui&) = default;
  };
  // "pure": a caller without a client run; every guarded command refuses it.
  struct Pure {
    friend bool operator==(const Pure&, const Pure&) = default;
  };

  std::variant<Ui, Pure> value;

  friend bool operator==(const CallerScope&, const CallerScope&) = default;
};

// Reads an object tagged by "kind" ("ui" or "pure"; a tag that is not a string is
// "invalid type: {}, expected variant identifier") or an array whose first element is the tag.
// Ui members, by name or in this order: clientRun (read_client_run), resource
// (read_resource_scope). Anything else is
// "invalid type: {}, expected internally tagged enum CallerScope".
base::Result<CallerScope> read_caller_scope(const base::Json& value);

// The caller as read_caller_scope reads it, for the forms the page sends: {"kind":"pure"}, or
// {"kind":"ui","clientRun":non-empty text,"resource":{"kind":"app"} or {"kind":
// "document-current","session":1..=2^53-1}} with no other member. None for any other value
// (the full reader then decides, with its texts). Builds no reader state on the way.
std::optional<CallerScope> read_plain_caller_scope(const base::Json& value);

// read_plain_caller_scope for a value the caller owns: the same answer, the client run text
// moved out of `value` instead of copied (only when the answer is a caller; `value` is
// untouched otherwise).
std::optional<CallerScope> take_plain_caller_scope(base::Json& value);
// take_plain_caller_scope into `out`: true with `out` the caller, or false with `out` and `value`
// untouched.
bool take_plain_caller_scope(base::Json& value, CallerScope& out);

}  // namespace scrivlane::ipc
