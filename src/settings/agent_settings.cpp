#include "settings/agent_settings.h"

#include "base/json_writer.h"

namespace scrivlane::settings {

namespace {

constexpr std::array<std::string_view, 4> kAgentKindNames = {"claude-code", "codex", "anthropic-api",
                                                             "openai-compatible"};

constexpr base::JsonPresence kDefaulted = base::JsonPresence::Defaulted;

base::Result<Slot> read_slot(const base::Json& value) {
  static const auto record = base::JsonRecord<Slot>::structure(
                                 "Slot", {base::json_member("model", &Slot::model, read_settings_string, kDefaulted),
                                          base::json_member("effort", &Slot::effort, read_settings_string, kDefaulted)})
                                 .with_null_text(base::JsonNullText::UnitValue);
  return record.read(value);
}

base::Result<Profile> read_profile(const base::Json& value) {
  static const auto record = base::JsonRecord<Profile>::structure(
                                 "Profile", {base::json_member("chat", &Profile::chat, read_slot, kDefaulted),
                                             base::json_member("research", &Profile::research, read_slot, kDefaulted)})
                                 .with_null_text(base::JsonNullText::UnitValue);
  return record.read(value);
}

base::Result<ApiProfile> read_api_profile(const base::Json& value) {
  static const auto record =
      base::JsonRecord<ApiProfile>::structure(
          "ApiProfile", {base::json_member("baseUrl", &ApiProfile::baseUrl, read_settings_string, kDefaulted),
                         base::json_member("chat", &ApiProfile::chat, read_slot, kDefaulted),
                         base::json_member("research", &ApiProfile::research, read_slot, kDefaulted)})
          .with_null_text(base::JsonNullText::UnitValue);
  return record.read(value);
}

void indent(std::string& out, int level) { out.append(static_cast<size_t>(level) * 2, ' '); }

void pretty_key(std::string& out, std::string_view key, int level) {
  indent(out, level);
  base::append_json_string(out, key);
  out += ": ";
}

void append_compact_slot(std::string& out, const Slot& slot) {
  out += "{\"model\":";
  base::append_json_string(out, slot.model);
  out += ",\"effort\":";
  base::append_json_string(out, slot.effort);
  out += '}';
}

void append_compact_profile(std::string& out, const Profile& profile) {
  out += "{\"chat\":";
  append_compact_slot(out, profile.chat);
  out += ",\"research\":";
  append_compact_slot(out, profile.research);
  out += '}';
}

void append_compact_api_profile(std::string& out, const ApiProfile& profile) {
  out += "{\"baseUrl\":";
  base::append_json_string(out, profile.baseUrl);
  out += ",\"chat\":";
  append_compact_slot(out, profile.chat);
  out += ",\"research\":";
  append_compact_slot(out, profile.research);
  out += '}';
}

}  // namespace

std::string_view agent_kind_name(AgentKind kind) { return kAgentKindNames[static_cast<size_t>(kind)]; }

Profile default_claude_code_profile() { return Profile{Slot{"haiku", ""}, Slot{"sonnet", ""}}; }

ApiProfile default_anthropic_profile() {
  return ApiProfile{"", Slot{"claude-haiku-5-5", ""}, Slot{"claude-sonnet-5-5", ""}};
}

base::Result<std::string> read_settings_string(const base::Json& value) {
  if (const auto* text = value.get_ptr<const std::string*>()) return *text;
  return base::fail(base::json_invalid_type(value, "a string", base::JsonNullText::UnitValue));
}

base::Result<size_t> read_unit_variant(const base::Json& value, std::span<const std::string_view> names) {
  auto find = [&](const std::string& name) -> base::Result<size_t> {
    for (size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) return i;
    }
    return base::fail(base::json_unknown_variant(name, names));
  };
  if (const auto* text = value.get_ptr<const std::string*>()) return find(*text);
  if (const auto* members = value.get_ptr<const base::Json::object_t*>()) {
    if (members->size() != 1) {
      return base::fail(base::json_invalid_value(value, "map with a single key", base::JsonNullText::UnitValue));
    }
    const auto& [name, member] = *members->begin();
    auto index = find(name);
    if (!index) return index;
    if (!member.is_null()) return base::fail(base::json_invalid_type(member, "unit", base::JsonNullText::UnitValue));
    return index;
  }
  return base::fail(base::json_invalid_type(value, "string or map", base::JsonNullText::UnitValue));
}

base::Result<AgentKind> read_agent_kind(const base::Json& value) {
  auto index = read_unit_variant(value, kAgentKindNames);
  if (!index) return std::unexpected(std::move(index.error()));
  return static_cast<AgentKind>(*index);
}

base::Result<AgentSettings> read_agent_settings(const base::Json& value) {
  static const auto record =
      base::JsonRecord<AgentSettings>::structure(
          "AgentSettings", {base::json_member("agent", &AgentSettings::agent, read_agent_kind),
                            base::json_member("claudeCode", &AgentSettings::claudeCode, read_profile, kDefaulted),
                            base::json_member("codex", &AgentSettings::codex, read_profile, kDefaulted),
                            base::json_member("anthropic", &AgentSettings::anthropic, read_api_profile, kDefaulted),
                            base::json_member("openai", &AgentSettings::openai, read_api_profile, kDefaulted)})
          .with_null_text(base::JsonNullText::UnitValue);
  return record.read(value);
}

base::Result<LegacyAgentSettings> read_legacy_agent_settings(const base::Json& value) {
  using L = LegacyAgentSettings;
  static const auto record =
      base::JsonRecord<L>::structure(
          "LegacyAgentSettings",
          {base::json_member("agent", &L::agent, read_agent_kind),
           base::json_member("claudeChatModel", &L::claudeChatModel, read_settings_string),
           base::json_member("claudeResearchModel", &L::claudeResearchModel, read_settings_string),
           base::json_member("codexModel", &L::codexModel, read_settings_string)})
          .with_null_text(base::JsonNullText::UnitValue);
  return record.read(value);
}

AgentSettings convert_legacy_agent_settings(const LegacyAgentSettings& legacy) {
  AgentSettings out;
  out.agent = legacy.agent;
  out.claudeCode = Profile{Slot{legacy.claudeChatModel, ""}, Slot{legacy.claudeResearchModel, ""}};
  out.codex = Profile{Slot{legacy.codexModel, ""}, Slot{legacy.codexModel, ""}};
  out.anthropic = default_anthropic_profile();
  out.openai = ApiProfile{};
  return out;
}

void write_slot_pretty(std::string& out, const Slot& slot, int level) {
  out += "{\n";
  pretty_key(out, "model", level + 1);
  base::append_json_string(out, slot.model);
  out += ",\n";
  pretty_key(out, "effort", level + 1);
  base::append_json_string(out, slot.effort);
  out += '\n';
  indent(out, level);
  out += '}';
}

void write_profile_pretty(std::string& out, const Profile& profile, int level) {
  out += "{\n";
  pretty_key(out, "chat", level + 1);
  write_slot_pretty(out, profile.chat, level + 1);
  out += ",\n";
  pretty_key(out, "research", level + 1);
  write_slot_pretty(out, profile.research, level + 1);
  out += '\n';
  indent(out, level);
  out += '}';
}

void write_api_profile_pretty(std::string& out, const ApiProfile& profile, int level) {
  out += "{\n";
  pretty_key(out, "baseUrl", level + 1);
  base::append_json_string(out, profile.baseUrl);
  out += ",\n";
  pretty_key(out, "chat", level + 1);
  write_slot_pretty(out, profile.chat, level + 1);
  out += ",\n";
  pretty_key(out, "research", level + 1);
  write_slot_pretty(out, profile.research, level + 1);
  out += '\n';
  indent(out, level);
  out += '}';
}

std::string write_agent_settings_pretty(const AgentSettings& settings) {
  std::string out = "{\n";
  pretty_key(out, "agent", 1);
  base::append_json_string(out, agent_kind_name(settings.agent));
  out += ",\n";
  pretty_key(out, "claudeCode", 1);
  write_profile_pretty(out, settings.claudeCode, 1);
  out += ",\n";
  pretty_key(out, "codex", 1);
  write_profile_pretty(out, settings.codex, 1);
  out += ",\n";
  pretty_key(out, "anthropic", 1);
  write_api_profile_pretty(out, settings.anthropic, 1);
  out += ",\n";
  pretty_key(out, "openai", 1);
  write_api_profile_pretty(out, settings.openai, 1);
  out += "\n}";
  return out;
}

void append_agent_settings_members(std::string& out, const AgentSettings& settings) {
  out += "\"agent\":";
  base::append_json_string(out, agent_kind_name(settings.agent));
  out += ",\"claudeCode\":";
  append_compact_profile(out, settings.claudeCode);
  out += ",\"codex\":";
  append_compact_profile(out, settings.codex);
  out += ",\"anthropic\":";
  append_compact_api_profile(out, settings.anthropic);
  out += ",\"openai\":";
  append_compact_api_profile(out, settings.openai);
}

}  // namespace scrivlane::settings
