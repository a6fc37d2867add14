// The agent settings: which engine runs the AI discussions, and the model and effort of each
// engine's "chat" and "research" slots. One record, kept in "agent-settings.json" of the
// application folder and never cached: every user loads the file anew (agent_settings_file.h).
//
// This file defines the record, its reading from a JSON value (the file and the payload of the
// settings write share it) and the exact bytes the file is written with. Plain values; pure
// functions, any thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/json_reader.h"
#include "base/json_writer.h"

namespace scrivlane::settings {

enum class AgentKind : uint8_t { ClaudeCode, Codex, AnthropicApi, OpenaiCompatible };

// "claude-code", "codex", "anthropic-api", "openai-compatible".
std::string_view agent_kind_name(AgentKind kind);

struct Slot {
  std::string model;   // empty: unset
  std::string effort;  // empty: no level chosen
  friend bool operator==(const Slot&, const Slot&) = default;
};

struct Profile {
  Slot chat;
  Slot research;
  friend bool operator==(const Profile&, const Profile&) = default;
};

struct ApiProfile {
  std::string base_url;  // empty: the provider's standard endpoint
  Slot chat;
  Slot research;
  friend bool operator==(const ApiProfile&, const ApiProfile&) = default;
};

// Chat "haiku", research "sonnet", efforts empty.
Profile default_claude_code_profile();
// Base URL empty, chat "claude-haiku-5-5", research "claude-sonnet-5-5", efforts empty.
ApiProfile default_anthropic_profile();

// A default-constructed record is the default settings: agent "claude-code", the default Claude
// Code profile, an empty Codex profile, the default Anthropic profile and an empty OpenAI one.
// The same values fill the members a JSON object or array leaves out (agent aside, which is
// required when reading).
struct AgentSettings {
  AgentKind agent = AgentKind::ClaudeCode;
  Profile claude_code = default_claude_code_profile();
  Profile codex;
  ApiProfile anthropic = default_anthropic_profile();
  ApiProfile openai;
  friend bool operator==(const AgentSettings&, const AgentSettings&) = default;
};

// The older flat layout, read only when loading the file.
struct LegacyAgentSettings {
  AgentKind agent = AgentKind::ClaudeCode;
  std::string claude_chat_model;
  std::string claude_research_model;
  std::string codex_model;
};

// Reads a record from a JSON value, with the kit's texts and null named "unit value": an object
// member by member in byte order of the names (an unknown name, a wrong type or null is a fault;
// absent members take the defaults above; "missing field `agent`"), or an array in declaration
// order (agent, claudeCode, codex, anthropic, openai; profiles chat, research; API profiles
// baseUrl, chat, research; slots model, effort), missing trailing elements defaulted.
base::Result<AgentSettings> read_agent_settings(const base::Json& value);

// The legacy layout: all four members required, no other allowed.
base::Result<LegacyAgentSettings> read_legacy_agent_settings(const base::Json& value);

// The legacy record in the current form: Claude Code chat and research from the two Claude
// models, both Codex slots from the Codex model, efforts empty, Anthropic default, OpenAI empty.
AgentSettings convert_legacy_agent_settings(const LegacyAgentSettings& legacy);

// Reads a value that names one of `names`: the string itself, or an object with exactly that one
// member and a null value. Faults: "unknown variant `{}`, expected {names}"; "invalid value: map,
// expected map with a single key"; "invalid type: {}, expected string or map" (null "unit value");
// a member whose value is not null "invalid type: {}, expected unit".
base::Result<size_t> read_unit_variant(const base::Json& value, std::span<const std::string_view> names);

// An agent kind by read_unit_variant over the four names.
base::Result<AgentKind> read_agent_kind(const base::Json& value);

// A JSON string, else "invalid type: {}, expected a string" with null named "unit value".
base::Result<std::string> read_settings_string(const base::Json& value);

// The one writer of the record: its five members (agent, claudeCode, codex, anthropic, openai),
// into the object open in `w`, every member written (empty texts as ""), members in declaration
// order, strings escaped as base::append_json_string escapes them. A writer of indent 2 gives the
// file's form, one of indent 0 the compact form of the settings reply.
void write_agent_settings_members(base::JsonWriter& w, const AgentSettings& settings);

// The complete bytes of the settings file: the record as one JSON object written with two spaces
// of indent per level, no final line feed.
std::string write_agent_settings_pretty(const AgentSettings& settings);

// The five members in the compact form, without the braces around them:
// "agent":...,"claudeCode":{...},...,"openai":{...}.
void append_agent_settings_members(std::string& out, const AgentSettings& settings);

}  // namespace scrivlane::settings
