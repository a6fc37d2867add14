/*
 * Maps providers to account names and passes key reads, stores and removals to the platform's
 * secret store; only reads check the bytes. All three build service and account through
 * keychain_base_query, so a key stored for an account is the one read_api_key looks up. Store and
 * removal hand back the plain status, which the caller can turn into an error with
 * keychain_write_error.
 */
#include "settings/api_keys.h"

#include "base/utf.h"
#include "settings/agent_settings.h"

namespace scrivlane::settings {

namespace {
// In the order of ApiKeyProvider, since positions are cast both ways: "openai" is at 1, which is
// Openai.
constexpr std::array<std::string_view, 2> kProviderNames = {"anthropic", "openai"};
}  // namespace

std::string_view api_key_account(ApiKeyProvider provider) { return kProviderNames[static_cast<size_t>(provider)]; }

base::Result<ApiKeyProvider> read_api_key_provider(const base::Json& value) {
  auto index = read_unit_variant(value, kProviderNames);
  if (!index) return std::unexpected(std::move(index.error()));
  return static_cast<ApiKeyProvider>(*index);
}

// Callers take the values by position. The account is a view, so its text must outlive the result.
std::array<std::pair<std::string_view, std::string_view>, 2> keychain_base_query(std::string_view account) {
  return {{{"service", kKeychainService}, {"account", account}}};
}

std::expected<std::optional<std::string>, ipc::V2CommandError> read_api_key(ApiKeyProvider provider) {
  const auto query = keychain_base_query(api_key_account(provider));
  auto bytes = platform::secret_store()->read(query[0].second, query[1].second);
  if (!bytes) return std::unexpected(ipc::V2CommandError::with_detail("read-failed", bytes.error().text()));
  // No item is a success without a value, distinct from an empty key.
  if (!*bytes) return std::optional<std::string>();
  if (!base::is_valid_utf8(**bytes)) {
    return std::unexpected(ipc::V2CommandError::with_detail("read-failed", "stored key is not UTF-8"));
  }
  return std::move(*bytes);
}

platform::SecretStatus store_api_key(std::string_view account, std::string_view bytes) {
  const auto query = keychain_base_query(account);
  return platform::secret_store()->store(query[0].second, query[1].second, bytes);
}

platform::SecretStatus delete_api_key(std::string_view account) {
  const auto query = keychain_base_query(account);
  return platform::secret_store()->remove(query[0].second, query[1].second);
}

ipc::V2CommandError keychain_write_error(const platform::SecretStatus& status) {
  return ipc::V2CommandError::with_detail("write-failed", status.text());
}

}  // namespace scrivlane::settings
