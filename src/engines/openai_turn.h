// One user turn over an OpenAI-compatible chat completions endpoint.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engines/answer_text.h"
#include "engines/engine_config.h"
#include "engines/event_stream.h"

namespace scrivlane::engines {

// What the chunk handler of one turn works on.
struct ChatStreamState {
  OutputClock clock;
  const LineSink& sink;
  std::optional<std::string> finish;
  std::optional<std::string> error;
  std::string answer;
  size_t answer_limit = kAnswerSizeLimit;
};

// The request body: {"messages":…,"model":…,"reasoning_effort" (only for a non-empty effort),
// "stream":true}, compact.
std::string openai_request_body(const ApiEngineState& state);

// Interprets the data of one event: "[DONE]", an error object, the first choice's content delta
// (printed as a text delta) and its finish reason. Fails with kAnswerTooLarge, before printing,
// a delta that would make the answer longer than `answer_limit`.
TurnResult<void> handle_openai_chunk(ChatStreamState& state, std::string_view data);

// Runs one turn: appends the user message, streams the answer and prints its lines, keeps the
// user message and the answer after a success and restores the message list after a failure.
void run_openai_turn(ApiEngineState& state, std::string_view user_text, const LineSink& sink);

}  // namespace scrivlane::engines
