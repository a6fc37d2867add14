// The text of a caught panic: an exception that escaped a command body.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace scrivlane::ipc {

// At most this many characters (Unicode scalar values) of a panic text reach the page.
inline constexpr size_t kPanicTextLimit = 300;

// The text of the exception held by `payload` (base::panic_text: what() of an std::exception,
// the text of a thrown std::string or C string; for anything else, or no exception,
// "non-string panic payload"), clipped by clip_panic_text.
std::string panic_message(const std::exception_ptr& payload);

// `text` with invalid UTF-8 replaced by U+FFFD, then, when it has more than 300 scalar values,
// its first 300 followed by "…" (U+2026). A text of at most 300 scalar values stays whole,
// however many bytes it has.
std::string clip_panic_text(std::string_view text);

}  // namespace scrivlane::ipc
