// The fast reading of the commonest engine output line, a "stream_event" line (text deltas and
// the other streaming events), in one pass over the line without building a JSON tree.
#pragma once

#include <string>
#include <string_view>

namespace scrivlane::engines {

enum class StreamEventScan {
  // Not read here: the line must be parsed in full (another type, no object, a shape or a value
  // this scan does not decide, malformed text).
  NotTaken,
  // A well-formed "stream_event" line that gives no event.
  Nothing,
  // A well-formed "stream_event" line holding a text delta; its text is in `text`.
  TextDelta,
};

// Reads `line` as the general parse and the line handler would: a well-formed JSON object (UTF-8,
// strict grammar, nothing after it but white space) whose "type" is "stream_event" is a text
// delta when its "event" is an object whose "type" is "content_block_delta" and whose "delta" is
// an object whose "type" is "text_delta" (the delta's "text" when it is a string, else empty),
// and nothing otherwise. Whatever this scan cannot decide exactly as the general parse would
// (escaped or repeated member names where members are looked up, numbers with a fraction or an
// exponent, deep nesting) is NotTaken, never a different answer.
StreamEventScan scan_stream_event_line(std::string_view line, std::string& text);

}  // namespace scrivlane::engines
