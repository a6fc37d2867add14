// A secret store in memory, for tests: items keyed by (service, account), with counters of the
// calls and failures a test can arrange.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/secret_store.h"

namespace scrivlane::platform::testing {

// Keeps the items in a map behind one mutex, so the code under test and the test itself may use it
// from different threads. An arranged failure stays in force until it is replaced or cleared, and
// affects only the SecretStore calls, not the test controls.
class MemorySecretStore final : public SecretStore {
 public:
  std::expected<std::optional<std::string>, SecretStatus> read(std::string_view service,
                                                               std::string_view account) override {
    std::lock_guard lock(mu_);
    // Counted before the failure check, so failed reads count too.
    ++reads_;
    if (read_failure_) return std::unexpected(*read_failure_);
    auto it = items_.find({std::string(service), std::string(account)});
    // A missing item is a successful read with no value; the unexpected side is kept for arranged
    // failures.
    if (it == items_.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  SecretStatus store(std::string_view service, std::string_view account, std::string_view bytes) override {
    std::lock_guard lock(mu_);
    if (write_failure_) return *write_failure_;
    items_[{std::string(service), std::string(account)}] = std::string(bytes);
    return SecretStatus::ok();
  }
  SecretStatus remove(std::string_view service, std::string_view account) override {
    std::lock_guard lock(mu_);
    // Removal counts as a write, so fail_writes makes it fail as well and the item stays.
    if (write_failure_) return *write_failure_;
    return items_.erase({std::string(service), std::string(account)}) > 0 ? SecretStatus::ok()
                                                                          : SecretStatus::no_item();
  }

  // --- Test controls ----------------------------------------------------------------------------
  void put(const std::string& service, const std::string& account, std::string bytes) {
    std::lock_guard lock(mu_);
    items_[{service, account}] = std::move(bytes);
  }
  // Looks past an arranged read failure and leaves the read counter alone, so a test can inspect
  // items without disturbing what it measures.
  std::optional<std::string> get(const std::string& service, const std::string& account) const {
    std::lock_guard lock(mu_);
    auto it = items_.find({service, account});
    if (it == items_.end()) return std::nullopt;
    return it->second;
  }
  // Passing nullopt makes reads work again.
  void fail_reads(std::optional<SecretStatus> status) {
    std::lock_guard lock(mu_);
    read_failure_ = std::move(status);
  }
  void fail_writes(std::optional<SecretStatus> status) {
    std::lock_guard lock(mu_);
    write_failure_ = std::move(status);
  }
  int reads() const {
    std::lock_guard lock(mu_);
    return reads_;
  }

 private:
  mutable std::mutex mu_;
  std::map<std::pair<std::string, std::string>, std::string> items_;
  std::optional<SecretStatus> read_failure_;
  std::optional<SecretStatus> write_failure_;
  int reads_ = 0;
};

// Installs a fresh MemorySecretStore for the fixture's lifetime and restores the previous store.
class ScopedMemorySecretStore {
 public:
  // Relies on store_ being declared before previous_: members are initialized in that order, so
  // the store exists by the time it is installed.
  ScopedMemorySecretStore()
      : store_(std::make_shared<MemorySecretStore>()), previous_(set_secret_store_for_testing(store_)) {}
  // Puts back whatever was installed at construction, so nested instances must end in reverse
  // order, as scopes do.
  ~ScopedMemorySecretStore() { set_secret_store_for_testing(std::move(previous_)); }
  ScopedMemorySecretStore(const ScopedMemorySecretStore&) = delete;
  ScopedMemorySecretStore& operator=(const ScopedMemorySecretStore&) = delete;

  MemorySecretStore& operator*() const { return *store_; }
  MemorySecretStore* operator->() const { return store_.get(); }

 private:
  std::shared_ptr<MemorySecretStore> store_;
  std::shared_ptr<SecretStore> previous_;
};

}  // namespace scrivlane::platform::testing
