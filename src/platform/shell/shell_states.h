// The shell's managed states: one shared object per C++ type, registered once and reachable from
// every handler and command for the life of the process.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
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
    auto [it, added] = states_.try_emplace(key<T>(), std::move(state));
    if (added) publish(it->first, &it->second);
    return added;
  }

  // The state of type T, or null when none is registered. Thread-safe.
  template <class T>
  std::shared_ptr<T> try_get() const {
    const std::shared_ptr<void>* state = lookup(key<T>());
    return state == nullptr ? nullptr : std::static_pointer_cast<T>(*state);
  }

  // The state of type T, or null, without sharing it: a registered state is never removed, so
  // the pointer stays valid as long as the manager (the shell) lives. Thread-safe.
  template <class T>
  T* find() const {
    const std::shared_ptr<void>* state = lookup(key<T>());
    return state == nullptr ? nullptr : static_cast<T*>(state->get());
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

  // A registered state is never removed or replaced and a map node never moves, so a state is
  // also published in `slots_` (open addressing, at most half full; the rest are found through
  // the map), where a reader finds it without the lock: the key is stored last, with release
  // order, and loaded with acquire order.
  struct Slot {
    std::atomic<const void*> key{nullptr};
    const std::shared_ptr<void>* state = nullptr;
  };
  static constexpr size_t kSlotCount = 64;

  static size_t slot_of(const void* key) {
    return static_cast<size_t>((reinterpret_cast<uintptr_t>(key) * 0x9E3779B97F4A7C15ull) >> 58);
  }

  // Requires mu_ held exclusively.
  void publish(const void* key, const std::shared_ptr<void>* state) {
    if (published_ * 2 >= kSlotCount) return;
    size_t i = slot_of(key);
    while (slots_[i].key.load(std::memory_order_relaxed) != nullptr) i = (i + 1) % kSlotCount;
    slots_[i].state = state;
    slots_[i].key.store(key, std::memory_order_release);
    ++published_;
  }

  const std::shared_ptr<void>* lookup(const void* key) const {
    for (size_t i = slot_of(key);; i = (i + 1) % kSlotCount) {
      const void* k = slots_[i].key.load(std::memory_order_acquire);
      if (k == key) return slots_[i].state;
      if (k == nullptr) break;
    }
    std::shared_lock lock(mu_);
    auto it = states_.find(key);
    return it == states_.end() ? nullptr : &it->second;
  }

  mutable std::shared_mutex mu_;
  std::unordered_map<const void*, std::shared_ptr<void>> states_;
  std::array<Slot, kSlotCount> slots_{};
  size_t published_ = 0;  // guarded by mu_
};

}  // namespace scrivlane::platform
