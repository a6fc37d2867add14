// The configuration line of the API engine and the state the engine holds for its life.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_reader.h"
#include "base/time.h"
#include "engines/answer_text.h"
#include "platform/https_client.h"

namespace scrivlane::engines {

enum class EngineProtocol { Anthropic, OpenAi };

// The provider protocol of an API engine id: "anthropic-api-v1" and "openai-compatible-v1"
// (exactly); none for every other engine id, which runs a command-line engine.
std::optional<EngineProtocol> api_protocol_for_engine(std::string_view engine_id);

// "anthropic" or "openai".
std::string_view protocol_name(EngineProtocol protocol);

// One earlier turn: only the role "user" is the writer's; any other role is the assistant's.
struct HistoryTurn {
  std::string role;
  std::string text;
};

struct EngineConfig {
  EngineProtocol protocol = EngineProtocol::Anthropic;
  std::string base_url;
  std::string api_key;
  std::string model;
  std::string effort;
  bool web = false;
  std::string system;
  std::vector<HistoryTurn> history;
};

// Reads the first input line as an EngineConfig: an object with the members "protocol", "baseUrl",
// "model" and "system" required and "apiKey", "effort", "web" and "history" optional (no other
// member, none twice, nothing but white space after it), or an array of those values in that
// order (7 values, or 8 with the history). The failure is the reader's description.
std::expected<EngineConfig, std::string> parse_engine_config(std::string_view line);

// The line the launcher writes: the object form, compact, members in ascending byte order.
std::string engine_config_line(const EngineConfig& config);

// What the engine holds for its whole life and hands to each exchange.
struct ApiEngineState {
  EngineConfig config;
  // The conversation in the provider's own message form.
  std::vector<base::Json> messages;
  int64_t keep_alive_interval_ms = 10'000;
  // The most one turn holds of its answer (tests lower it).
  size_t answer_size_limit = kAnswerSizeLimit;
  // The clock of the keep-alive timer; none for the monotonic clock (tests fix it).
  const base::Clock* clock = nullptr;
  std::shared_ptr<platform::HttpsClient> client;
};

// The message list at start: for "openai" the system message first and then one message per
// turn; for "anthropic" one message per turn with its text in one text block.
std::vector<base::Json> initial_messages(const EngineConfig& config);

}  // namespace scrivlane::engines
