/*
 * Reads, writes and removes secrets through libsecret's blocking calls, and hands out one shared
 * store for the process. Every operation copies its arguments into terminated strings, passes them
 * as the "service" and "account" attributes, and turns a GError into a SecretStatus. secret_store
 * creates the Secret Service store on first use unless a test has installed another; both paths go
 * through the same mutex.
 */
#include "platform/secret_store.h"

#include <libsecret/secret.h>

#include <mutex>
#include <string>

#include <fmt/format.h>

namespace scrivlane::platform {

namespace {

// Items are matched by service and account only (not by the schema name), so that items another
// program stored under the same attributes are found.
const SecretSchema* api_key_schema() {
  // Static because callers are given a pointer to it. The entry with the null name ends the
  // attribute list.
  static const SecretSchema schema = {
      .name = "com.velto.scrivlane.secret",
      .flags = SECRET_SCHEMA_DONT_MATCH_NAME,
      .attributes = {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                     {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
  };
  return &schema;
}

// Takes ownership of the error and frees it, so the caller must not use the pointer again. The
// message is copied first.
SecretStatus status_of(GError* error) {
  SecretStatus status = SecretStatus::failed(error->code, error->message != nullptr ? error->message : "");
  g_error_free(error);
  return status;
}

class SecretServiceStore final : public SecretStore {
 public:
  std::expected<std::optional<std::string>, SecretStatus> read(std::string_view service,
                                                               std::string_view account) override {
    const std::string s(service);
    const std::string a(account);
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(api_key_schema(), nullptr, &error, "service", s.c_str(),
                                                            "account", a.c_str(), nullptr);
    if (error != nullptr) {
      if (value != nullptr) secret_value_unref(value);
      return std::unexpected(status_of(error));
    }
    // Null without an error means that no item matched, which is a result and not a failure.
    if (value == nullptr) return std::optional<std::string>();
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    // Built from the length, so zero bytes inside the secret are kept. The copy must come before
    // the unref, which may free the bytes.
    std::string out(bytes != nullptr ? bytes : "", bytes != nullptr ? length : 0);
    secret_value_unref(value);
    return std::optional<std::string>(std::move(out));
  }

  SecretStatus store(std::string_view service, std::string_view account, std::string_view bytes) override {
    const std::string s(service);
    const std::string a(account);
    SecretValue* value = secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "application/octet-stream");
    GError* error = nullptr;
    // Existing items (ours or another program's) get the new data in place.
    GList* found = secret_password_search_sync(api_key_schema(),
                                               static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK),
                                               nullptr, &error, "service", s.c_str(), "account", a.c_str(), nullptr);
    if (error != nullptr) {
      secret_value_unref(value);
      return status_of(error);
    }
    SecretStatus status;
    bool replaced = false;
    // Ends at the first failure, whose status is returned; items after it are not written.
    // Stopping also matters because status_of has freed the error by then, so it must not be
    // passed to another call.
    for (GList* node = found; node != nullptr && status.kind == SecretStatus::Kind::Ok; node = node->next) {
      if (!SECRET_IS_ITEM(node->data)) continue;
      // Set before the write, so that a failed write does not go on to create a second item for
      // the same pair.
      replaced = true;
      if (!secret_item_set_secret_sync(SECRET_ITEM(node->data), value, nullptr, &error)) status = status_of(error);
    }
    if (!replaced) {
      const std::string label = fmt::format("{} ({})", s, a);
      if (!secret_password_store_binary_sync(api_key_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr,
                                             &error, "service", s.c_str(), "account", a.c_str(), nullptr)) {
        // A refusal that comes without an error object still has to be reported as Failed.
        status = error != nullptr ? status_of(error) : SecretStatus::failed(0, "");
      }
    }
    // Releases the list together with the reference it holds on each item.
    g_list_free_full(found, g_object_unref);
    secret_value_unref(value);
    return status;
  }

  SecretStatus remove(std::string_view service, std::string_view account) override {
    const std::string s(service);
    const std::string a(account);
    GError* error = nullptr;
    gboolean removed = secret_password_clear_sync(api_key_schema(), nullptr, &error, "service", s.c_str(), "account",
                                                  a.c_str(), nullptr);
    if (error != nullptr) return status_of(error);
    // FALSE without an error means there was nothing to remove.
    return removed ? SecretStatus::ok() : SecretStatus::no_item();
  }
};

std::mutex store_mu;
// Call only with store_mu held: it returns a reference to the shared pointer itself.
std::shared_ptr<SecretStore>& installed_store() {
  static std::shared_ptr<SecretStore> store;
  return store;
}

}  // namespace

std::string SecretStatus::text() const {
  if (!message.empty()) return message;
  // A failure with code 5 and no message reads "error code 5".
  return fmt::format("error code {}", code);
}

std::shared_ptr<SecretStore> make_secret_service_store() { return std::make_shared<SecretServiceStore>(); }

std::shared_ptr<SecretStore> secret_store() {
  std::lock_guard lock(store_mu);
  // An empty pointer means the default store, which is why installing null restores it.
  if (!installed_store()) installed_store() = make_secret_service_store();
  return installed_store();
}

std::shared_ptr<SecretStore> set_secret_store_for_testing(std::shared_ptr<SecretStore> store) {
  std::lock_guard lock(store_mu);
  // After the swap the parameter holds the previous store, which is null if none had been created
  // or installed.
  std::swap(installed_store(), store);
  return store;
}

}  // namespace scrivlane::platform
