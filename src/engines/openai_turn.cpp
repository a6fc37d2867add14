/*
 * Runs one chat turn: the user's text joins the message history, the history is sent as a
 * streaming request, and each event's data goes through handle_openai_chunk, which prints text as
 * it comes and gathers the answer, finish reason and error in a ChatStreamState. The turn ends
 * either with the whole answer and a result line, or with an error line and the history put back
 * as it was.
 */
#include "engines/openai_turn.h"

namespace scrivlane::engines {

namespace {
constexpr std::string_view kUnfinished = "The connection closed before the answer finished.";
constexpr std::string_view kLengthNote = "\n\n(The answer reached the length limit and stops here.)";
}  // namespace

std::string openai_request_body(const ApiEngineState& state) {
  base::Json body = {{"messages", state.messages}, {"model", state.config.model}, {"stream", true}};
  if (!state.config.effort.empty()) body["reasoning_effort"] = state.config.effort;
  return compact_json(body);
}

TurnResult<void> handle_openai_chunk(ChatStreamState& state, std::string_view data) {
  if (data == "[DONE]") {
    // A reason already given, such as "length", is kept; this end mark alone counts as "stop".
    if (!state.finish) state.finish = "stop";
    return {};
  }
  std::optional<base::Json> value = base::parse_json(data);
  if (!value) {
    keep_alive_check(state.clock, state.sink);
    return {};
  }
  if (value->is_object()) {
    auto error = value->find("error");
    if (error != value->end() && error->is_object()) {
      auto message = error->find("message");
      if (message != error->end() && message->is_string()) {
        // Kept for run_openai_turn, which fails the turn with it after the read, even if a finish
        // reason came too.
        state.error = message->get<std::string>();
        return {};
      }
    }
  }
  const base::Json* choice = nullptr;
  if (value->is_object()) {
    auto choices = value->find("choices");
    if (choices != value->end() && choices->is_array() && !choices->empty()) choice = &(*choices)[0];
  }
  bool printed = false;
  if (choice != nullptr && choice->is_object()) {
    auto delta = choice->find("delta");
    if (delta != choice->end() && delta->is_object()) {
      auto content = delta->find("content");
      if (content != delta->end() && content->is_string() && !content->get_ref<const std::string&>().empty()) {
        const std::string& text = content->get_ref<const std::string&>();
        // The answer never exceeds the limit, so the subtraction cannot wrap: with a limit of 10
        // and 7 bytes held, 3 more fit and 4 are refused.
        if (text.size() > state.answer_limit - state.answer.size())
          return std::unexpected(std::string(kAnswerTooLarge));
        state.answer += text;
        emit_text_delta(state.sink, text);
        state.clock.touch();
        printed = true;
      }
    }
  }
  if (!printed) keep_alive_check(state.clock, state.sink);
  if (choice != nullptr && choice->is_object()) {
    auto reason = choice->find("finish_reason");
    if (reason != choice->end() && reason->is_string()) state.finish = reason->get<std::string>();
  }
  return {};
}

void run_openai_turn(ApiEngineState& state, std::string_view user_text, const LineSink& sink) {
  // Taken before the user's message is added, so that a failed turn leaves no unanswered question
  // in the history sent next time.
  const size_t roll_back = state.messages.size();
  state.messages.push_back({{"content", user_text}, {"role", "user"}});
  auto fail = [&](std::string_view text) {
    state.messages.resize(roll_back);
    provider_result_line(text, sink);
  };

  platform::HttpsRequest request;
  request.method = "POST";
  request.url = state.config.base_url + "/chat/completions";
  request.headers = {{"content-type", "application/json"}, {"accept", "text/event-stream"}};
  if (!state.config.api_key.empty()) request.headers.emplace_back("authorization", "Bearer " + state.config.api_key);
  request.body = openai_request_body(state);
  auto response = send_provider_request(*state.client, request);
  if (!response) return fail(response.error());

  ChatStreamState chat{.clock = turn_clock(state), .sink = sink, .answer_limit = state.answer_size_limit};
  BodyReader body = body_reader(*response);
  auto read =
      read_event_stream(body, chat.clock, sink, [&](std::string_view data) { return handle_openai_chunk(chat, data); });
  if (!read) return fail(read.error());
  if (chat.error) return fail(*chat.error);
  // With neither a finish reason nor "[DONE]" the text may be cut short, so it is not stored as an
  // answer.
  if (!chat.finish) return fail(kUnfinished);
  // The printed copy may gain the length note; the history keeps the model's own words.
  std::string printed = chat.answer;
  state.messages.push_back({{"content", std::move(chat.answer)}, {"role", "assistant"}});
  if (*chat.finish == "length") printed += kLengthNote;
  emit_assistant_text(printed, sink);
  emit_result_line(sink);
}

}  // namespace scrivlane::engines
