// SettingsState: the managed state of the settings. Its mutex guards no data (the settings are
// never cached); holding it serialises the settings commands, the guard checks of the model
// listing and the whole mode listing. It carries the poisoned mark of base::PoisonMutex, set
// when a body throws while holding it, and never cleared: every later settings command answers
// "internal-panic". Lock order: SettingsState before the client registry's locks.
//
// It also holds the model catalogue the application installed (set once at construction, read
// without the lock).
#pragma once

#include <memory>

#include "base/poison_mutex.h"
#include "settings/model_catalogue.h"

namespace scrivlane::settings {

class SettingsState {
 public:
  explicit SettingsState(std::shared_ptr<ModelCatalogue> catalogue = nullptr) : catalogue_(std::move(catalogue)) {}
  SettingsState(const SettingsState&) = delete;
  SettingsState& operator=(const SettingsState&) = delete;

  base::PoisonMutex<>& mutex() { return mutex_; }

  // The installed catalogue; null when none was installed.
  const std::shared_ptr<ModelCatalogue>& catalogue() const { return catalogue_; }

 private:
  base::PoisonMutex<> mutex_;
  const std::shared_ptr<ModelCatalogue> catalogue_;
};

}  // namespace scrivlane::settings
