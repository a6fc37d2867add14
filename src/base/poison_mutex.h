// A mutex around a value that remembers when a holder ended abnormally.
//
// A guard released while an exception unwinds through its scope marks the mutex poisoned: the
// value may have been left half-changed. Later lockers still get the value and learn of the mark
// through Guard::was_poisoned(); each decides whether to use it regardless or to report it
// ("state lock poisoned"). The mark stays until clear_poison().
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

namespace scrivlane::base {

template <class T = std::monostate>
class PoisonMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(other.owner_),
          lock_(std::move(other.lock_)),
          poisoned_(other.poisoned_),
          exceptions_(other.exceptions_) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() { release(); }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

    // True when the mutex carried the poisoned mark at the moment this guard took it.
    bool was_poisoned() const { return poisoned_; }

    // The underlying lock, for waiting on a std::condition_variable.
    std::unique_lock<std::mutex>& native() { return lock_; }

    // Releases the mutex early (poisoning it if an exception is unwinding).
    void unlock() { release(); }

   private:
    friend class PoisonMutex;
    Guard(PoisonMutex* owner, std::unique_lock<std::mutex> lock)
        : owner_(owner),
          lock_(std::move(lock)),
          poisoned_(owner->poisoned_.load()),
          exceptions_(std::uncaught_exceptions()) {}

    void release() {
      if (!lock_.owns_lock()) return;
      if (std::uncaught_exceptions() > exceptions_) owner_->poisoned_.store(true);
      lock_.unlock();
    }

    PoisonMutex* owner_;
    std::unique_lock<std::mutex> lock_;
    bool poisoned_;
    int exceptions_;
  };

  PoisonMutex() = default;
  template <class... Args>
  explicit PoisonMutex(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...) {}
  PoisonMutex(const PoisonMutex&) = delete;
  PoisonMutex& operator=(const PoisonMutex&) = delete;

  // Waits for the mutex. Never fails: a poisoned mutex is locked all the same.
  Guard lock() { return Guard(this, std::unique_lock<std::mutex>(mu_)); }

  // Takes the mutex when it is free; none when another thread holds it.
  std::optional<Guard> try_lock() {
    std::unique_lock<std::mutex> lock(mu_, std::try_to_lock);
    if (!lock.owns_lock()) return std::nullopt;
    return Guard(this, std::move(lock));
  }

  bool is_poisoned() const { return poisoned_.load(); }
  void clear_poison() { poisoned_.store(false); }

 private:
  std::mutex mu_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

}  // namespace scrivlane::base
