/*
 * Runs the engine as one loop over input lines: the first line becomes the configuration, and each
 * later line that read_user_text accepts starts one turn. The configuration, the HTTP client and
 * the messages live in a single ApiEngineState that is handed to each turn by reference. The
 * protocol in the configuration picks which of the two turn functions gets it. Printed lines go
 * through one sink bound to the output descriptor.
 */
#include "engines/api_engine.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "base/ulid.h"
#include "base/utf.h"
#include "engines/anthropic_turn.h"
#include "engines/engine_config.h"
#include "engines/engine_output.h"
#include "engines/openai_turn.h"
#include "engines/provider_http_client.h"

namespace scrivlane::engines {

std::variant<std::string, StdinLineReader::End, std::string_view> StdinLineReader::read_stdin_line() {
  LineItem item = reader_.read_line();
  switch (item.kind) {
    case LineItem::Kind::Line:
      return std::move(item.text);
    case LineItem::Kind::End:
      return End{};
    case LineItem::Kind::ReadError:
      break;
  }
  // Gives back one of two constants instead of a view of item.text, which would dangle once item
  // is destroyed on return.
  return item.text == kNotUtf8Text ? kNotUtf8Text : kReadFailure;
}

std::optional<std::string> read_user_text(const base::Json& line) {
  if (!line.is_object()) return std::nullopt;
  auto type = line.find("type");
  if (type == line.end() || !type->is_string() || type->get_ref<const std::string&>() != "user") return std::nullopt;
  auto message = line.find("message");
  if (message == line.end() || !message->is_object()) return std::nullopt;
  auto content = message->find("content");
  if (content == message->end()) return std::nullopt;
  if (content->is_string()) return content->get<std::string>();
  if (!content->is_array()) return std::nullopt;
  std::string text;
  // A flag is used, not a test for empty text, so an empty first element still gets its separator:
  // "" and "a" give "\n\na".
  bool first = true;
  for (const base::Json& element : *content) {
    if (!element.is_object()) continue;
    auto t = element.find("text");
    if (t == element.end() || !t->is_string()) continue;
    if (!first) text += "\n\n";
    text += t->get_ref<const std::string&>();
    first = false;
  }
  // An array without usable elements gives an empty text, not none, so the line still starts a
  // turn.
  return text;
}

int run_api_engine() { return run_api_engine(0, 1); }

int run_api_engine(int in_fd, int out_fd) {
  StdinLineReader input(in_fd);
  LineSink sink([out_fd](const base::Json& value) { print_json_line(value, out_fd); });

  auto first = input.read_stdin_line();
  auto* first_line = std::get_if<std::string>(&first);
  // With no first line the start fails without printing; the later start failures print a result
  // line first.
  if (first_line == nullptr) return 2;
  auto config = parse_engine_config(*first_line);
  if (!config) {
    provider_result_line("invalid engine configuration: " + config.error(), sink);
    return 2;
  }
  if (config->web && config->protocol == EngineProtocol::OpenAi) {
    provider_result_line("this provider has no web search", sink);
    return 2;
  }
  auto client = provider_http_client({.connect_timeout = std::chrono::seconds(20)});
  if (!client) {
    provider_result_line(client.error().text(), sink);
    return 2;
  }
  ApiEngineState state;
  // Has to come before the next line, which moves the configuration away.
  state.messages = initial_messages(*config);
  state.config = std::move(*config);
  state.client = std::move(*client);
  // Emitted only after the configuration and the client are ready, so this line tells the reader
  // that the start succeeded.
  sink.emit({{"session_id", base::new_ulid()}, {"subtype", "init"}, {"type", "system"}});

  while (true) {
    auto next = input.read_stdin_line();
    auto* line = std::get_if<std::string>(&next);
    if (line == nullptr) return 0;
    std::optional<base::Json> value = base::parse_json(*line);
    if (!value) continue;
    std::optional<std::string> text = read_user_text(*value);
    if (!text) continue;
    if (state.config.protocol == EngineProtocol::OpenAi) {
      run_openai_turn(state, *text, sink);
    } else {
      send_anthropic_request(state, *text, sink);
    }
  }
}

}  // namespace scrivlane::engines
