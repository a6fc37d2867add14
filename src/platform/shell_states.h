// The shell's managed states: one shared object per C++ type, registered once and reachable from
// every handler and command for the life of the process.
#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>

namespace scrivlane::platform {

// The readable name of a type, for start-up failure messages.
std::string readable_type_name(const std::type_info& type);

class StateManager {
 public:
  // Registers `state` under its type. False, and nothing changes, when a state of that type is
  // registered already (registering a type twice is a start-up failure for the caller).
  template <class T>
  bool manage(std::shared_ptr<T> state) {
    std::unique_lock lock(mu_);
    return states_.try_emplace(key<T>(), std::move(state)).second;
  }

  // The state of type T, or null when none is registered. Thread-safe.
  template <class T>
  std::shared_ptr<T> try_get() const {
    std::shared_lock lock(mu_);
    auto it = states_.find(key<T>());
    if (it == states_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

  // The state of type T, or null, without sharing it: a registered state is never removed, so
  // the pointer stays valid as long as the manager (the shell) lives. Thread-safe.
  template <class T>
  T* find() const {
    std::shared_lock lock(mu_);
    auto it = states_.find(key<T>());
    return it == states_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

  template <class T>
  bool has() const {
    return try_get<T>() != nullptr;
  }

 private:
  // One address per type names its state, hashed as a pointer (a type's name would be hashed
  // byte by byte); cv-qualifiers are ignored, as typeid ignores them.
  template <class T>
  static const void* key() {
    return &kTag<std::remove_cv_t<T>>;
  }
  template <class T>
  static inline char kTag = 0;  // never written; a variable, so no two types share an address

  mutable std::shared_mutex mu_;
  std::unordered_map<const void*, std::shared_ptr<void>> states_;
};

}  // namespace scrivlane::platform
