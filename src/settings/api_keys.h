// The two providers' API keys, kept only in the system's secret store: one item per provider
// with the attributes "service" "com.velto.scrivlane.api-key" and "account" the provider's
// name. The settings replies only tell whether each key is stored.
//
// read_api_key is the one reader of provider keys in the system. No state and no lock of ours:
// the settings commands call these while holding SettingsState, the engines and the model
// catalogue call read_api_key without it, on any thread (a read overlapping a store sees the old
// or the new key).
#pragma once

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/json_reader.h"
#include "ipc/command_error.h"
#include "platform/secret_store.h"

namespace scrivlane::settings {

inline constexpr std::string_view kKeychainService = "com.velto.scrivlane.api-key";

enum class ApiKeyProvider : uint8_t { Anthropic, Openai };

// The provider's account name: "anthropic" or "openai".
std::string_view api_key_account(ApiKeyProvider provider);

// Reads a provider as an agent kind is read: "anthropic" or "openai", or an object with exactly
// that one member and a null value ("unknown variant `{}`, expected `anthropic` or `openai`").
base::Result<ApiKeyProvider> read_api_key_provider(const base::Json& value);

// The attributes an item is matched by, in order: ("service", the service), ("account", account).
std::array<std::pair<std::string_view, std::string_view>, 2> keychain_base_query(std::string_view account);

// The key stored for `provider`, returned as stored (not trimmed; an empty key is a key); none
// when no item is stored. Failures, code "read-failed": the store's status text; "stored key is
// not UTF-8" when the stored bytes are not strict UTF-8.
std::expected<std::optional<std::string>, ipc::V2CommandError> read_api_key(ApiKeyProvider provider);

// Stores `bytes` as the key of `account`, replacing its item: Ok or the failure.
platform::SecretStatus store_api_key(std::string_view account, std::string_view bytes);

// Removes the item of `account`: Ok, NoItem when none was stored, or the failure.
platform::SecretStatus delete_api_key(std::string_view account);

// {code "write-failed", detail the status text}.
ipc::V2CommandError keychain_write_error(const platform::SecretStatus& status);

}  // namespace scrivlane::settings
