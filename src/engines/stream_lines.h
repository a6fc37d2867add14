// One line of an engine's output stream (a StreamJsonLine: one JSON object) turned into the
// discussion's record changes and the event for its pane. The Claude CLI prints these lines, the
// API child prints the same shapes, and the Codex translation produces them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/json_reader.h"
#include "engines/discussion_events.h"
#include "engines/live_discussion.h"

namespace scrivlane::engines {

// Interprets `line` for the engine of generation `owner_token` of `live`; `answer` is the text of
// the turn in progress, kept by the caller from one result line to the next.
// - {"type":"system","subtype":"init"} with a string "session_id": stores the session (and, for
//   the engine "codex-v1", a non-empty string "model"), saves quietly; event "init".
// - {"type":"system","subtype":"thinking_tokens"}: event "thinking" with "estimated_tokens" when
//   it is a non-negative integer, else 0.
// - {"type":"stream_event"} with a text delta: event "delta" (the answer is not extended).
// - {"type":"assistant"} with content blocks: text blocks extend the answer ("\n\n" between
//   pieces), a "WebFetch" tool use with a url adds an untitled source; event "tool" for the last
//   tool use of the message.
// - {"type":"result"}: ends the turn and empties `answer`. When a close of this owner token is
//   pending it is the closing turn: the summary (unless "is_error" is true) and its sources, the
//   state and "closed_at" are recorded and saved, one "discuss-distilled" or "discuss-discard"
//   journal line is appended, and the event is "closed" with "unrecorded" (the save's error text
//   or null) and the request's origin as "__v2Origin"; no turn is recorded. Otherwise a non-empty
//   answer becomes an assistant turn (with its sources unless it is an error) and is saved
//   quietly, the committed turn revision advances, and the event is "turn".
// Every event carries "id"; every one but "closed" carries "__v2TurnRevision" (the turn's
// revision: committed + 1 during the turn, the committed one on "turn"). Anything else (no JSON
// object, another type, a member of the wrong type where no default is given, a poisoned
// discussion lock, a poisoned close lock on a result) gives no event.
// Takes the discussion lock and the close lock (the close lock across the closing save); the
// caller holds the engine's stream gate and no lock of this discussion.
std::optional<base::Json> handle_stream_line(LiveDiscussion& live, uint64_t owner_token, std::string_view line,
                                             std::string& answer);

// The event of one line in the form the turn runner delivers it: none, a text delta (the
// commonest line, read without a JSON tree and delivered with emit_delta_event), or any other
// event object (delivered with emit_discussion_event).
using StreamLineEvent = std::variant<std::monostate, TextDeltaEvent, base::Json>;

// handle_stream_line with a text delta in its direct form: the same record changes and the same
// event.
StreamLineEvent read_stream_line(LiveDiscussion& live, uint64_t owner_token, std::string_view line,
                                 std::string& answer);

namespace testing {
// handle_stream_line with every line parsed into a tree (no fast reading): what the fast reading
// is held to, in tests and beside it in the benchmark.
std::optional<base::Json> handle_stream_line_parsed(LiveDiscussion& live, uint64_t owner_token, std::string_view line,
                                                    std::string& answer);
}  // namespace testing

}  // namespace scrivlane::engines
