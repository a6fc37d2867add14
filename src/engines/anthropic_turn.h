// One user turn over the Anthropic Messages API: up to seven passes, content blocks rebuilt from
// the streamed events and kept in the conversation, web tool use shown as tool-use lines.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engines/answer_text.h"
#include "engines/engine_config.h"
#include "engines/event_stream.h"

namespace scrivlane::engines {

// The highest content block index a pass accepts; a higher one fails the pass with
// "The provider sent an invalid content block index.".
inline constexpr uint64_t kMaxBlockIndex = 65'535;

// The stretch [begin, end) of the turn's AnswerText that a text block's deltas wrote and that is
// not yet in the block's "text"; open while those deltas came one after another at the text's end.
struct BlockTextView {
  size_t begin = 0;
  size_t end = 0;
  bool open = false;
};

// What the event handler of one pass works on. The pass's text deltas go to the turn's `answer`
// (from `text_begin` on); a text block holds its deltas' text as a view of it, written into the
// block by take_content.
struct MessagesPassState {
  MessagesPassState(OutputClock& clock, const LineSink& sink, AnswerText& answer)
      : clock(clock), sink(sink), answer(answer), text_begin(answer.size()) {}

  // The text of all text deltas of this pass.
  std::string_view text() const { return std::string_view(answer.text()).substr(text_begin); }
  // The pass's content: its blocks without the null entries, in index order, each text block with
  // the text its deltas wrote. Leaves the blocks empty.
  base::Json take_content();

  std::vector<base::Json> blocks;           // by block index; never started: null
  std::vector<std::string> partial_inputs;  // as long as blocks
  std::vector<BlockTextView> text_views;    // as long as blocks
  std::optional<std::string> stop_reason;
  std::optional<std::string> error;
  // A block index above kMaxBlockIndex was met: later events are passed over, except an "error",
  // whose text still replaces the error.
  bool closed = false;
  OutputClock& clock;
  const LineSink& sink;
  AnswerText& answer;
  size_t text_begin;
};

// Sets `block`'s member `name` to its text (empty when missing or not a text) followed by `text`,
// in place; a null block becomes an object first.
void append_block_text(base::Json& block, std::string_view name, std::string_view text);

// The request body of one pass, compact.
std::string anthropic_request_body(const ApiEngineState& state);

// Interprets the data of one event of a pass. Fails with kAnswerTooLarge, before taking it in or
// printing it, an event that would make the turn hold more than kAnswerSizeLimit.
TurnResult<void> handle_anthropic_event(MessagesPassState& state, std::string_view data);

// Runs one turn; see openai_turn.h for what the message list keeps.
void send_anthropic_request(ApiEngineState& state, std::string_view user_text, const LineSink& sink);

}  // namespace scrivlane::engines
