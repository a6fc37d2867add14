// One call of the page as the native channel carries it: the command name and the text of its
// argument object, read before anything else looks at them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/shell/shell_texts.h"

namespace scrivlane::platform::gtk {

// The largest argument text the shell reads; a longer one is refused before it is parsed.
inline constexpr size_t kMaxCallBytes = kMaxPageMessageBytes;

// The argument object of the call `command` read from `args_text`, or the plain message the call
// is rejected with: a text over kMaxCallBytes (unparsed), one that is not one JSON value, a value
// that is not an object, and an argument nested deeper than the JSON depth limit (the "invalid
// args" text naming it, as every shell answers that).
std::expected<nlohmann::json, std::string> read_call_args(std::string_view command, std::string_view args_text);

}  // namespace scrivlane::platform::gtk
