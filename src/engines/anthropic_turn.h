// One user turn over the Anthropic Messages API: up to seven passes, content blocks rebuilt from
// the streamed events and kept in the conversation, web tool use shown as tool-use lines.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engines/engine_config.h"
#include "engines/event_stream.h"

namespace scrivlane::engines {

// The highest content block index a pass accepts; a higher one fails the pass with
// "The provider sent an invalid content block index.".
inline constexpr uint64_t kMaxBlockIndex = 65'535;

// What the event handler of one pass works on.
struct MessagesPassState {
  MessagesPassState(OutputClock& clock, const LineSink& sink) : clock(clock), sink(sink) {}

  std::vector<base::Json> blocks;           // by block index; never started: null
  std::vector<std::string> partial_inputs;  // as long as blocks
  std::string text;
  std::optional<std::string> stop_reason;
  std::optional<std::string> error;
  OutputClock& clock;
  const LineSink& sink;
};

// Sets `block`'s member `name` to its text (empty when missing or not a text) followed by `text`,
// in place; a null block becomes an object first.
void append_block_text(base::Json& block, std::string_view name, std::string_view text);

// The request body of one pass, compact.
std::string anthropic_request_body(const ApiEngineState& state);

// Interprets the data of one event of a pass.
void handle_anthropic_event(MessagesPassState& state, std::string_view data);

// Runs one turn; see openai_turn.h for what the message list keeps.
void send_anthropic_request(ApiEngineState& state, std::string_view user_text, const LineSink& sink);

}  // namespace scrivlane::engines
