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

// The type of a reply's parameters: the reply's JSON text, then whether the call succeeded.
inline constexpr const char* kReplyType = "(sb)";

// Makes `text`, a reply's JSON text (no NUL in it), the serialised form of the reply parameters
// (text, ok) in place, so that the message can take the string's bytes as they are: the text with
// its closing NUL, the flag, then the text's end offset, which frames a tuple's variable-sized
// member that is not its last, in as few bytes (1, 2, 4 or 8, little-endian) as the tuple's size
// allows.
void frame_reply(std::string& text, bool ok);

}  // namespace scrivlane::platform::gtk
