// Normalising and checking agent settings before they are used or stored.
//
// Every refusal is the command error {code "invalid-payload", detail}. On success the caller gets
// the normalised values (trimmed names, lower-case efforts, base URLs without a final "/"), and
// it is that form which is used, written and answered. Pure functions, any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "ipc/command_error.h"
#include "settings/agent_settings.h"

namespace scrivlane::settings {

inline constexpr std::string_view kBaseUrlMessage = "base URL must be https://, or http:// to this machine";
inline constexpr std::string_view kAnthropicLabel = "Anthropic API";
inline constexpr std::string_view kOpenaiLabel = "OpenAI-compatible API";

template <class T>
using Validated = std::expected<T, ipc::V2CommandError>;

// In order, stopping at the first refusal: the Claude Code profile, the Codex profile, the
// Anthropic profile ("Anthropic API"), the OpenAI profile ("OpenAI-compatible API"); then the
// selected engine's chat and research models must not be empty ("model names cannot be empty";
// nothing is required for "codex"); then the Claude Code models must not be empty, whatever the
// agent ("Claude model names cannot be empty").
Validated<AgentSettings> validate_agent_settings(AgentSettings settings);

// Chat model, chat effort, research model, research effort, in this order.
Validated<Profile> validate_profile(Profile profile);

// The base URL (a refusal becomes "{label}: base URL must be ..."), then the slots as
// validate_profile does, whose refusals carry no label.
Validated<ApiProfile> validate_api_profile(ApiProfile profile, std::string_view label);

// Trims white space, then every "/" at the end, into `url`; the empty text is accepted. Refused
// ("base URL must be https://, or http:// to this machine"): more than 300 characters; white space
// or a control character anywhere; a scheme other than "https://" or "http://" (small letters);
// an empty authority or one with "@"; an empty host, a "[" host without "]", anything after the
// host but ":" and one or more digits; for "http://" a host (compared in small letters) other
// than "localhost", "127.0.0.1" and "[::1]".
Validated<void> validate_base_url(std::string& url);

// Trims white space into `name`; refused ("invalid model name") above 160 characters or with a
// control character. Inner blanks and the empty text are accepted.
Validated<void> normalize_model_name(std::string& name);

// Trims white space and lowers ASCII capitals into `effort`; refused ("invalid effort") above 16
// bytes or with a character other than a-z, 0-9 and "-". The empty text is accepted.
Validated<void> normalize_effort(std::string& effort);

}  // namespace scrivlane::settings
