// One call of the page as the native channel carries it: the command name and the text of its
// argument object, read before anything else looks at them.
#pragma once

#include <cstddef>
#include <optional>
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

// The value of `text` when it is one JSON object that a single pass reads whole: strings checked
// as UTF-8 and decoded, integers without fraction or exponent within the 64-bit ranges, true,
// false, null, nesting to 64 levels. Anything else, a fault included, answers nothing, and the
// text is for the general reader, whose value and refusals are the ones that count: where this
// answers a value, it is the one that reader gives, types of numbers and repeated names included.
// A long text (a chapter in an argument) reads several times faster so.
std::optional<nlohmann::json> read_plain_json_object(std::string_view text);

// The type of a reply's parameters: the reply's JSON text, then whether the call succeeded.
inline constexpr const char* kReplyType = "(sb)";

// Makes `text`, a reply's JSON text (no NUL in it), the serialised form of the reply parameters
// (text, ok) in place, so that the message can take the string's bytes as they are: the text with
// its closing NUL, the flag, then the text's end offset, which frames a tuple's variable-sized
// member that is not its last, in as few bytes (1, 2, 4 or 8, little-endian) as the tuple's size
// allows.
void frame_reply(std::string& text, bool ok);

}  // namespace scrivlane::platform::gtk
