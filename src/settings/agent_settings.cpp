/*
 * Converts the agent settings between JSON and their record in both directions. Reading goes from
 * the outer record down through profiles to slots, each level described by a table of members, and
 * the first fault is returned as an error. Writing follows the same nesting by hand, and one
 * member writer serves both the indented file and the compact fragment. The older flat layout has
 * its own reader and is then converted to the current record. Member names stand in the readers
 * and again in the writers, so the two must be changed together.
 */
#include "settings/agent_settings.h"

#include "base/json_writer.h"

namespace scrivlane::settings {

namespace {

// Indexed by the value of AgentKind in both directions, so the order must match the enum: "codex"
// is at index 1, as is AgentKind::Codex.
constexpr std::array<std::string_view, 4> kAgentKindNames = {"claude-code", "codex", "anthropic-api",
                                                             "openai-compatible"};

// Marks a member that may be absent; a member listed without it is required.
constexpr base::JsonPresence kDefaulted = base::JsonPresence::Defaulted;

base::Result<Slot> read_slot(const base::Json& value) {
  // Built on the first call and reused afterwards; the language makes this initialisation safe
  // between threads.
  static const auto record = base::JsonRecord<Slot>::structure(
                                 "Slot", {base::json_member("model", &Slot::model, read_settings_string, kDefaulted),
                                          base::json_member("effort", &Slot::effort, read_settings_string, kDefaulted)})
                                 .with_null_text(base::JsonNullText::UnitValue);
  return record.read(value);
}

// Reads both claudeCode and codex without being told which, so it cannot supply an engine's own
// models. A claudeCode object holding only chat gets an empty research slot; "sonnet" comes in
// only when claudeCode is absent altogether.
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
          "ApiProfile", {base::json_member("baseUrl", &ApiProfile::base_url, read_settings_string, kDefaulted),
                         base::json_member("chat", &ApiProfile::chat, read_slot, kDefaulted),
                         base::json_member("research", &ApiProfile::research, read_slot, kDefaulted)})
          .with_null_text(base::JsonNullText::UnitValue);
  return record.read(value);
}

// Writes a value only, so the caller must have written the key just before. The same holds for the
// two profile writers below.
void write_slot(base::JsonWriter& w, const Slot& slot) {
  w.begin_object().key("model").string(slot.model).key("effort").string(slot.effort).end_object();
}

void write_profile(base::JsonWriter& w, const Profile& profile) {
  w.begin_object().key("chat");
  write_slot(w, profile.chat);
  w.key("research");
  write_slot(w, profile.research);
  w.end_object();
}

void write_api_profile(base::JsonWriter& w, const ApiProfile& profile) {
  w.begin_object().key("baseUrl").string(profile.base_url).key("chat");
  write_slot(w, profile.chat);
  w.key("research");
  write_slot(w, profile.research);
  w.end_object();
}

}  // namespace

// The kind is not range-checked and must be one of the four enumerators.
std::string_view agent_kind_name(AgentKind kind) { return kAgentKindNames[static_cast<size_t>(kind)]; }

Profile default_claude_code_profile() { return Profile{Slot{"haiku", ""}, Slot{"sonnet", ""}}; }

ApiProfile default_anthropic_profile() {
  return ApiProfile{"", Slot{"claude-haiku-5-5", ""}, Slot{"claude-sonnet-5-5", ""}};
}

// Nothing is converted to text: the number 5 is a fault, not "5".
base::Result<std::string> read_settings_string(const base::Json& value) {
  if (const auto* text = value.get_ptr<const std::string*>()) return *text;
  return base::fail(base::json_invalid_type(value, "a string", base::JsonNullText::UnitValue));
}

// The result is an index into names. Over the agent kinds, "codex" and {"codex": null} both give
// 1.
base::Result<size_t> read_unit_variant(const base::Json& value, std::span<const std::string_view> names) {
  auto find = [&](const std::string& name) -> base::Result<size_t> {
    for (size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) return i;
    }
    return base::fail(base::json_unknown_variant(name, names));
  };
  if (const auto* text = value.get_ptr<const std::string*>()) return find(*text);
  if (const auto* members = value.get_ptr<const base::Json::object_t*>()) {
    // Must come before begin() is dereferenced, since an empty object has no first member.
    if (members->size() != 1) {
      return base::fail(base::json_invalid_value(value, "map with a single key", base::JsonNullText::UnitValue));
    }
    const auto& [name, member] = *members->begin();
    // The name is judged before its value, so {"other": 3} is reported as an unknown variant and
    // not as a wrong type.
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
  // The cast is valid because the index lies within the name table, which has one entry per
  // enumerator.
  return static_cast<AgentKind>(*index);
}

base::Result<AgentSettings> read_agent_settings(const base::Json& value) {
  // With only agent required, {"agent":"codex"} is a complete input: claudeCode becomes haiku and
  // sonnet, and codex stays empty.
  static const auto record =
      base::JsonRecord<AgentSettings>::structure(
          "AgentSettings", {base::json_member("agent", &AgentSettings::agent, read_agent_kind),
                            base::json_member("claudeCode", &AgentSettings::claude_code, read_profile, kDefaulted),
                            base::json_member("codex", &AgentSettings::codex, read_profile, kDefaulted),
                            base::json_member("anthropic", &AgentSettings::anthropic, read_api_profile, kDefaulted),
                            base::json_member("openai", &AgentSettings::openai, read_api_profile, kDefaulted)})
          .with_null_text(base::JsonNullText::UnitValue);
  return record.read(value);
}

base::Result<LegacyAgentSettings> read_legacy_agent_settings(const base::Json& value) {
  using L = LegacyAgentSettings;
  // No member is defaulted here, so a legacy record missing even one model is refused.
  static const auto record =
      base::JsonRecord<L>::structure(
          "LegacyAgentSettings",
          {base::json_member("agent", &L::agent, read_agent_kind),
           base::json_member("claudeChatModel", &L::claude_chat_model, read_settings_string),
           base::json_member("claudeResearchModel", &L::claude_research_model, read_settings_string),
           base::json_member("codexModel", &L::codex_model, read_settings_string)})
          .with_null_text(base::JsonNullText::UnitValue);
  return record.read(value);
}

AgentSettings convert_legacy_agent_settings(const LegacyAgentSettings& legacy) {
  AgentSettings out;
  out.agent = legacy.agent;
  out.claude_code = Profile{Slot{legacy.claude_chat_model, ""}, Slot{legacy.claude_research_model, ""}};
  // The old layout had a single Codex model, so a codexModel of "m" becomes the model of both chat
  // and research.
  out.codex = Profile{Slot{legacy.codex_model, ""}, Slot{legacy.codex_model, ""}};
  out.anthropic = default_anthropic_profile();
  out.openai = ApiProfile{};
  return out;
}

// Neither opens nor closes the object, so a caller can place other members beside these. A member
// added here needs an entry in read_agent_settings too, which refuses unknown names.
void write_agent_settings_members(base::JsonWriter& w, const AgentSettings& settings) {
  w.key("agent").string(agent_kind_name(settings.agent)).key("claudeCode");
  write_profile(w, settings.claude_code);
  w.key("codex");
  write_profile(w, settings.codex);
  w.key("anthropic");
  write_api_profile(w, settings.anthropic);
  w.key("openai");
  write_api_profile(w, settings.openai);
}

std::string write_agent_settings_pretty(const AgentSettings& settings) {
  base::JsonWriter w(2);
  w.begin_object();
  write_agent_settings_members(w, settings);
  w.end_object();
  return w.take();
}

void append_agent_settings_members(std::string& out, const AgentSettings& settings) {
  // The member writer needs an open object, so a temporary one is written and its braces are cut
  // off: from a text of n bytes, n - 2 are taken starting at offset 1. This relies on the compact
  // form, where no line break or indent stands next to the braces. No comma is added at either
  // end; joining the members to others is left to the caller.
  base::JsonWriter w;
  w.begin_object();
  write_agent_settings_members(w, settings);
  w.end_object();
  // The object's text without its braces.
  out.append(w.text(), 1, w.text().size() - 2);
}

}  // namespace scrivlane::settings
