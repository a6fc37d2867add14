/*
 * Trims and checks agent settings, stopping at the first broken rule. validate_agent_settings
 * moves each of the four profiles through its validator and back, and looks for empty model names
 * only afterwards, when the text is already trimmed. The normalising functions edit their argument
 * in place, so a refused string may already be trimmed or lowered.
 */
#include "settings/settings_validation.h"

#include <fmt/format.h>

#include "base/utf.h"

namespace scrivlane::settings {

namespace {

constexpr size_t kMaxModelChars = 160;
constexpr size_t kMaxEffortBytes = 16;
constexpr size_t kMaxBaseUrlChars = 300;

std::unexpected<ipc::V2CommandError> refuse(std::string detail) {
  return std::unexpected(ipc::V2CommandError::with_detail("invalid-payload", std::move(detail)));
}

// Covers U+0000 to U+001F, DEL and U+0080 to U+009F. The space is not among them, so "gpt 5"
// passes as a model name.
bool is_control(char32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }

// Changes A to Z only, so the bytes of a multi-byte UTF-8 character stay as they are, whatever the
// locale.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The new string is complete before text is assigned, so a view into text is still valid while it
// is copied.
void trim_in_place(std::string& text) { text = std::string(base::trim_white_space(text)); }

// True when `text` holds white space or a control character.
bool has_blank_or_control(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    size_t len = 0;
    const char32_t cp = base::decode_utf8(text, pos, len);
    if (cp <= 0x20 || is_control(cp) || base::is_unicode_white_space(cp)) return true;
    pos += len;
  }
  return false;
}

bool is_ascii_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool base_url_acceptable(std::string_view url) {
  if (base::scalar_count(url) > kMaxBaseUrlChars) return false;
  if (has_blank_or_control(url)) return false;
  bool plain_http = false;
  std::string_view rest;
  if (url.starts_with("https://")) {
    rest = url.substr(8);
  } else if (url.starts_with("http://")) {
    rest = url.substr(7);
    plain_http = true;
  } else {
    return false;
  }
  // Without any of the three characters the search gives npos and substr takes the whole rest;
  // "host?q#f" gives "host".
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty() || authority.find('@') != std::string_view::npos) return false;
  std::string_view host;
  std::string_view after;
  // A bracketed host has colons of its own, so it is cut at "]" and not at the first colon:
  // "[::1]:8080" gives host "[::1]" and after ":8080".
  if (authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(0, close + 1);
    after = authority.substr(close + 1);
  } else {
    const size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    after = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
  }
  if (host.empty()) return false;
  // The port is checked for digits but not for range, so ":99999" is accepted.
  if (!after.empty() && !(after.front() == ':' && is_ascii_digits(after.substr(1)))) return false;
  if (plain_http) {
    // Only this copy is lowered; the URL keeps the capitals it was given.
    std::string lower;
    for (char c : host) lower.push_back(ascii_lower(c));
    if (lower != "localhost" && lower != "127.0.0.1" && lower != "[::1]") return false;
  }
  return true;
}

Validated<void> normalize_slot(Slot& slot) {
  if (auto ok = normalize_model_name(slot.model); !ok) return ok;
  return normalize_effort(slot.effort);
}

}  // namespace

Validated<void> normalize_model_name(std::string& name) {
  trim_in_place(name);
  // Measured after trimming, so outer blanks do not count towards the limit.
  if (base::scalar_count(name) > kMaxModelChars) return refuse("invalid model name");
  for (size_t pos = 0; pos < name.size();) {
    size_t len = 0;
    if (is_control(base::decode_utf8(name, pos, len))) return refuse("invalid model name");
    pos += len;
  }
  return {};
}

Validated<void> normalize_effort(std::string& effort) {
  trim_in_place(effort);
  for (char& c : effort) c = ascii_lower(c);
  // Bytes serve as the measure because the loop below admits ASCII only, where one byte is one
  // character.
  if (effort.size() > kMaxEffortBytes) return refuse("invalid effort");
  for (char c : effort) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return refuse("invalid effort");
  }
  return {};
}

Validated<void> validate_base_url(std::string& url) {
  trim_in_place(url);
  while (!url.empty() && url.back() == '/') url.pop_back();
  if (url.empty()) return {};
  if (!base_url_acceptable(url)) return refuse(std::string(kBaseUrlMessage));
  return {};
}

Validated<Profile> validate_profile(Profile profile) {
  if (auto ok = normalize_slot(profile.chat); !ok) return std::unexpected(std::move(ok.error()));
  if (auto ok = normalize_slot(profile.research); !ok) return std::unexpected(std::move(ok.error()));
  return profile;
}

Validated<ApiProfile> validate_api_profile(ApiProfile profile, std::string_view label) {
  // The inner error is dropped and its text rebuilt behind the label, which loses nothing because
  // validate_base_url has a single refusal text.
  if (auto ok = validate_base_url(profile.base_url); !ok) return refuse(fmt::format("{}: {}", label, kBaseUrlMessage));
  if (auto ok = normalize_slot(profile.chat); !ok) return std::unexpected(std::move(ok.error()));
  if (auto ok = normalize_slot(profile.research); !ok) return std::unexpected(std::move(ok.error()));
  return profile;
}

Validated<AgentSettings> validate_agent_settings(AgentSettings settings) {
  // The member is moved from until it is refilled below; a refusal returns before anything reads
  // it in that state.
  auto claude = validate_profile(std::move(settings.claude_code));
  if (!claude) return std::unexpected(std::move(claude.error()));
  settings.claude_code = std::move(*claude);
  auto codex = validate_profile(std::move(settings.codex));
  if (!codex) return std::unexpected(std::move(codex.error()));
  settings.codex = std::move(*codex);
  auto anthropic = validate_api_profile(std::move(settings.anthropic), kAnthropicLabel);
  if (!anthropic) return std::unexpected(std::move(anthropic.error()));
  settings.anthropic = std::move(*anthropic);
  auto openai = validate_api_profile(std::move(settings.openai), kOpenaiLabel);
  if (!openai) return std::unexpected(std::move(openai.error()));
  settings.openai = std::move(*openai);

  auto both_named = [](const Slot& chat, const Slot& research) {
    return !chat.model.empty() && !research.model.empty();
  };
  bool selected_named = true;
  switch (settings.agent) {
    case AgentKind::ClaudeCode:
      selected_named = both_named(settings.claude_code.chat, settings.claude_code.research);
      break;
    case AgentKind::AnthropicApi:
      selected_named = both_named(settings.anthropic.chat, settings.anthropic.research);
      break;
    case AgentKind::OpenaiCompatible:
      selected_named = both_named(settings.openai.chat, settings.openai.research);
      break;
    case AgentKind::Codex:
      break;
  }
  if (!selected_named) return refuse("model names cannot be empty");
  // With ClaudeCode selected the check above has already refused empty names with the general
  // text, so this text appears only for the other agents.
  if (!both_named(settings.claude_code.chat, settings.claude_code.research)) {
    return refuse("Claude model names cannot be empty");
  }
  return settings;
}

}  // namespace scrivlane::settings
