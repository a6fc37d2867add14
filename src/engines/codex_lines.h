// A Codex engine made to look like the others: its app-server messages translated into the
// stream-json lines the turn runner reads, behind the runner's line-source interface.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engines/codex_client.h"
#include "engines/line_source.h"

namespace scrivlane::engines {

// What the translation remembers of one Codex engine: its thread, the turn now running (none
// before the first "turn/started" and after a turn completed) and the agent-message items whose
// whole text was already given out in this turn.
struct CodexTurnState {
  explicit CodexTurnState(std::string thread) : thread_id(std::move(thread)) {}

  std::string thread_id;
  std::optional<std::string> turn_id;
  std::unordered_set<std::string> emitted_items;
};

// Adds `text` to `set`; answers whether it was there already.
bool string_set_insert(std::unordered_set<std::string>& set, std::string_view text);

// {"message":{"content":[{"text":T,"type":"text"}]},"type":"assistant"}
std::string codex_assistant_event(std::string_view text);

// A failed turn: the assistant text line with `text`, then
// {"errors":[T],"is_error":true,"type":"result"}.
std::vector<LineItem> codex_error_lines(std::string_view text);

// The lines of one channel item, never none: a read failure is passed on; otherwise the message
// gives text deltas, an agent message's whole text (once per item and turn), a web search's tool
// use, the end of a turn (done or failed), the failure of a turn request (an error answer to an id
// of 3 or more), or "{}" for anything else (a line that is no JSON, another thread, no turn
// running, another turn, any other method or item).
std::vector<LineItem> translate_codex_message(CodexTurnState& state, const CodexItem& item);

// The same translation of a message by the full parse alone.
std::vector<LineItem> translate_codex_message_parsed(CodexTurnState& state, std::string_view message);

// The fast reading of the commonest messages, in one pass over the message without a JSON tree:
// a text delta of an agent message, and a notification of a method the translation does not read
// (which gives nothing). It answers the lines and state the full parse would give, or none when the
// message is left to it (the other methods read, an "id" or "error" member, no method text, a
// thread, turn or delta that is no text, a repeated member looked up, or anything the one-pass
// reader refuses).
std::optional<std::vector<LineItem>> translate_codex_message_fast(CodexTurnState& state, std::string_view message);

// The line source of a Codex engine: the handshake's init line first, then the translated lines
// of each message received, then, once Codex closed its output, the end for ever.
class CodexLines final : public LineSource {
 public:
  CodexLines(std::string init_line, CodexReceiver receiver, std::string thread_id)
      : init_(std::move(init_line)), receiver_(std::move(receiver)), state_(std::in_place, std::move(thread_id)) {}

  LineItem next() override;

 private:
  std::optional<std::string> init_;
  std::optional<CodexReceiver> receiver_;
  std::optional<CodexTurnState> state_;
  std::deque<LineItem> pending_;
};

}  // namespace scrivlane::engines
