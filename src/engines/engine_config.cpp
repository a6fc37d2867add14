/*
 * Turns the engine's configuration line into an EngineConfig and back, and lays out the first
 * messages from it. Parsing reads the text twice: once into a value, then once more for repeated
 * keys, which the finished value can no longer show. The array and object forms share read_field,
 * so both apply the same type checks. Errors pass upwards as plain text and the first one ends the
 * parse.
 */
#include "engines/engine_config.h"

#include <algorithm>
#include <array>
#include <set>

#include <fmt/format.h>

#include "base/json_messages.h"
#include "engines/engine_output.h"

namespace scrivlane::engines {

std::optional<EngineProtocol> api_protocol_for_engine(std::string_view engine_id) {
  if (engine_id == "anthropic-api-v1") return EngineProtocol::Anthropic;
  if (engine_id == "openai-compatible-v1") return EngineProtocol::OpenAi;
  return std::nullopt;
}

namespace {

// The order matters: it gives each value's position in the array form, so v[3] is the model, and
// it decides which object error is reported first. "history" stands last because the array form
// may leave it out.
constexpr std::array<std::string_view, 8> kFields = {"protocol", "baseUrl", "apiKey", "model",
                                                     "effort",   "web",     "system", "history"};
constexpr std::array<std::string_view, 2> kTurnFields = {"role", "text"};
constexpr std::array<std::string_view, 2> kProtocols = {"anthropic", "openai"};

using Fail = std::unexpected<std::string>;

// The first member given twice in any object of `line`, if any (the text is one JSON value).
std::optional<std::string> repeated_member(std::string_view line) {
  // One set of names for each object still open, innermost last. The same name in a nested or
  // neighbouring object is therefore no repeat: {"a":{"a":1}} passes, while {"a":1,"a":2} yields
  // "a".
  std::vector<std::set<std::string>> open;
  std::optional<std::string> repeated;
  auto callback = [&](int, base::Json::parse_event_t event, base::Json& parsed) {
    if (event == base::Json::parse_event_t::object_start) {
      open.emplace_back();
    } else if (event == base::Json::parse_event_t::object_end) {
      if (!open.empty()) open.pop_back();
    } else if (event == base::Json::parse_event_t::key && !open.empty() && parsed.is_string()) {
      if (!open.back().insert(parsed.get<std::string>()).second && !repeated) repeated = parsed.get<std::string>();
    }
    // Values and finished containers are dropped at once: only the keys matter here.
    return event == base::Json::parse_event_t::key || event == base::Json::parse_event_t::object_start ||
           event == base::Json::parse_event_t::array_start;
  };
  // The last argument turns exceptions off; the result is of no use, since the callback has
  // already gathered what is needed.
  base::Json dropped = base::Json::parse(line.begin(), line.end(), callback, false);
  (void)dropped;
  return repeated;
}

std::expected<std::string, std::string> text_of(const base::Json& v) {
  if (!v.is_string()) return Fail(base::json_invalid_type(v, "a string"));
  return v.get<std::string>();
}

// Takes a turn as a pair or as an object: ["user","Hi"] and {"role":"user","text":"Hi"} give the
// same result. Any string passes as a role here; initial_messages sorts the roles out later.
std::expected<HistoryTurn, std::string> read_turn(const base::Json& v) {
  HistoryTurn turn;
  if (v.is_array()) {
    if (v.size() != 2) return Fail(base::json_invalid_length(v.size(), "2 elements"));
    auto role = text_of(v[0]);
    if (!role) return Fail(role.error());
    auto text = text_of(v[1]);
    if (!text) return Fail(text.error());
    return HistoryTurn{*role, *text};
  }
  if (!v.is_object()) return Fail(base::json_invalid_type(v, "struct HistoryTurn"));
  // Unknown names are looked for first, so a turn with both a stray and a missing member reports
  // the stray one.
  for (const auto& [name, value] : v.items()) {
    if (name != "role" && name != "text") return Fail(base::json_unknown_field(name, kTurnFields));
  }
  for (std::string_view name : kTurnFields) {
    auto it = v.find(name);
    if (it == v.end()) return Fail(base::json_missing_field(name));
    auto text = text_of(*it);
    if (!text) return Fail(text.error());
    (name == "role" ? turn.role : turn.text) = *text;
  }
  return turn;
}

// Reads the member `name` with value `v` into `config`.
std::expected<void, std::string> read_field(EngineConfig& config, std::string_view name, const base::Json& v) {
  if (name == "protocol") {
    auto text = text_of(v);
    if (!text) return Fail(text.error());
    if (*text == "anthropic") {
      config.protocol = EngineProtocol::Anthropic;
    } else if (*text == "openai") {
      config.protocol = EngineProtocol::OpenAi;
    } else {
      return Fail(base::json_unknown_variant(*text, kProtocols));
    }
    return {};
  }
  if (name == "web") {
    if (!v.is_boolean()) return Fail(base::json_invalid_type(v, "a boolean"));
    config.web = v.get<bool>();
    return {};
  }
  if (name == "history") {
    if (!v.is_array()) return Fail(base::json_invalid_type(v, "a sequence"));
    for (const base::Json& element : v) {
      auto turn = read_turn(element);
      if (!turn) return Fail(turn.error());
      config.history.push_back(std::move(*turn));
    }
    return {};
  }
  // What remains are the string members. The last arm below takes any name not listed before it,
  // so callers must pass names from kFields only; otherwise the value would land in system.
  auto text = text_of(v);
  if (!text) return Fail(text.error());
  std::string* target = name == "baseUrl"  ? &config.base_url
                        : name == "apiKey" ? &config.api_key
                        : name == "model"  ? &config.model
                        : name == "effort" ? &config.effort
                                           : &config.system;
  *target = std::move(*text);
  return {};
}

}  // namespace

std::string_view protocol_name(EngineProtocol protocol) {
  return protocol == EngineProtocol::OpenAi ? "openai" : "anthropic";
}

std::expected<EngineConfig, std::string> parse_engine_config(std::string_view line) {
  auto value = base::read_json_text(line);
  if (!value) {
    // A line that is empty or holds only spaces and tabs gets the end-of-input message instead of
    // the reader's own reason.
    std::string_view trimmed = line;
    while (!trimmed.empty() && (trimmed.front() == ' ' || trimmed.front() == '\t')) trimmed.remove_prefix(1);
    if (trimmed.empty()) return Fail("EOF while parsing a value");
    return Fail(value.error().reason());
  }
  // Runs only once the text is known to be one valid JSON value. It also looks inside the history
  // turns, and a name that is both unknown and repeated is reported as repeated.
  if (auto repeated = repeated_member(line)) return Fail(fmt::format("duplicate field `{}`", *repeated));
  EngineConfig config;
  const base::Json& v = *value;
  if (v.is_array()) {
    // Besides fixing the form, this keeps kFields[i] in range below. With 7 values the history
    // stays empty.
    if (v.size() != 7 && v.size() != 8) return Fail(base::json_invalid_length(v.size(), "7 or 8 elements"));
    for (size_t i = 0; i < v.size(); ++i) {
      if (auto ok = read_field(config, kFields[i], v[i]); !ok) return Fail(ok.error());
    }
    return config;
  }
  if (!v.is_object()) return Fail(base::json_invalid_type(v, "struct EngineConfig"));
  for (const auto& [name, member] : v.items()) {
    if (std::find(kFields.begin(), kFields.end(), name) == kFields.end())
      return Fail(base::json_unknown_field(name, kFields));
  }
  // Walking kFields instead of the object makes the first error independent of how the input
  // orders its members: a missing protocol is reported before a baseUrl of the wrong type.
  for (std::string_view name : kFields) {
    auto it = v.find(name);
    if (it == v.end()) {
      if (name == "protocol" || name == "baseUrl" || name == "model" || name == "system")
        return Fail(base::json_missing_field(name));
      // An absent optional member keeps its default, such as web off. A member given as null
      // counts as present and fails its type check.
      continue;
    }
    if (auto ok = read_field(config, name, *it); !ok) return Fail(ok.error());
  }
  return config;
}

std::string engine_config_line(const EngineConfig& config) {
  base::Json history = base::Json::array();
  for (const HistoryTurn& t : config.history) history.push_back({{"role", t.role}, {"text", t.text}});
  // Each member is written even when empty, so parse_engine_config finds the required ones again.
  base::Json line = {{"apiKey", config.api_key}, {"baseUrl", config.base_url},
                     {"effort", config.effort},  {"history", std::move(history)},
                     {"model", config.model},    {"protocol", protocol_name(config.protocol)},
                     {"system", config.system},  {"web", config.web}};
  return compact_json(line);
}

std::vector<base::Json> initial_messages(const EngineConfig& config) {
  std::vector<base::Json> messages;
  messages.reserve(config.history.size() + 1);
  // For Anthropic the system prompt is not put in the list; it stays in config.system.
  if (config.protocol == EngineProtocol::OpenAi) messages.push_back({{"content", config.system}, {"role", "system"}});
  for (const HistoryTurn& t : config.history) {
    const char* role = t.role == "user" ? "user" : "assistant";
    if (config.protocol == EngineProtocol::OpenAi) {
      messages.push_back({{"content", t.text}, {"role", role}});
    } else {
      // A user turn "Hi" becomes {"content":[{"text":"Hi","type":"text"}],"role":"user"} here, and
      // {"content":"Hi","role":"user"} in the other branch.
      base::Json block = {{"text", t.text}, {"type", "text"}};
      messages.push_back({{"content", base::Json::array({std::move(block)})}, {"role", role}});
    }
  }
  return messages;
}

}  // namespace scrivlane::engines
