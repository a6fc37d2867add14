// The system's secret store: small secrets (the providers' API keys) kept by the desktop's Secret
// Service, one item per (service, account) pair.
//
// Items are matched by the two attributes "service" and "account" alone, so an item that another
// program stored under the same pair is found, read, replaced and removed like our own. A store
// replaces the data of the matching items, or creates one; a failed store leaves the previous item
// as it was. There is no plain-text fallback: without a Secret Service every operation fails.
//
// The functions keep no state and take no lock of ours; the Secret Service serialises its own
// items. Any thread may call them.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace scrivlane::platform {

// The outcome of one operation of the secret store.
struct SecretStatus {
  enum class Kind { Ok, NoItem, Failed };
  Kind kind = Kind::Ok;
  int code = 0;         // the system's error code (Failed)
  std::string message;  // the system's message; may be empty

  static SecretStatus ok() { return {}; }
  static SecretStatus no_item() { return {Kind::NoItem, 0, {}}; }
  static SecretStatus failed(int code, std::string message) { return {Kind::Failed, code, std::move(message)}; }

  // The system's message, else "error code {code}".
  std::string text() const;

  friend bool operator==(const SecretStatus&, const SecretStatus&) = default;
};

class SecretStore {
 public:
  virtual ~SecretStore() = default;

  // The bytes of the item (as stored, not checked); none when no item matches; else the failure.
  virtual std::expected<std::optional<std::string>, SecretStatus> read(std::string_view service,
                                                                       std::string_view account) = 0;
  // Replaces the data of every matching item, or creates one. Ok or Failed.
  virtual SecretStatus store(std::string_view service, std::string_view account, std::string_view bytes) = 0;
  // Removes every matching item: Ok when one was removed, NoItem when none matched, else Failed.
  virtual SecretStatus remove(std::string_view service, std::string_view account) = 0;
};

// The store on the desktop's Secret Service (libsecret, over the session bus): generic items in
// the default collection, labelled "{service} ({account})".
std::shared_ptr<SecretStore> make_secret_service_store();

// The store every user of secrets goes through: the Secret Service one, or the store a test
// installed. Thread-safe.
std::shared_ptr<SecretStore> secret_store();

// Installs `store` for every later secret_store() (null restores the Secret Service one) and
// gives back the one installed before. A test that installs one restores the previous one.
std::shared_ptr<SecretStore> set_secret_store_for_testing(std::shared_ptr<SecretStore> store);

}  // namespace scrivlane::platform
