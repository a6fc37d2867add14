// A pane registry for the engines' tests: records what the engines ask of it, and installs itself
// process-wide for its lifetime (the previous one is put back).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "engines/pane_registry_access.h"

namespace scrivlane::engines::testing {

// Keeps what it was asked in lists that only grow, each in call order. Every method takes `mu_`,
// so engine threads may call in while the test reads or changes the answers.
class FakePaneRegistry final : public PaneRegistryAccess {
 public:
  void retire_pane(const V2OriginWire& pane) override {
    std::lock_guard held(mu_);
    retired_.push_back(pane);
  }
  void note_engine_stop(const V2OriginWire& pane) override {
    std::lock_guard held(mu_);
    stopped_.push_back(pane);
  }
  std::shared_ptr<void> admit_for_recovery(const V2OriginWire& pane) override {
    std::lock_guard held(mu_);
    admitted_.push_back(pane);
    // The dummy int only makes the pointer non-null, which stands for admission; null is the
    // refusal. The request is noted either way.
    return admit_ ? std::make_shared<int>(0) : nullptr;
  }
  bool is_session_stale(uint64_t session) override {
    std::lock_guard held(mu_);
    return stale_.contains(session);
  }

  void set_stale(uint64_t session) {
    std::lock_guard held(mu_);
    stale_.insert(session);
  }
  // There is no way back within one fake: later requests get null, while pointers already handed
  // out stay valid.
  void refuse_recovery() {
    std::lock_guard held(mu_);
    admit_ = false;
  }
  // Returns a copy made under the lock, so the test can walk it while engines add more.
  std::vector<V2OriginWire> retired() const {
    std::lock_guard held(mu_);
    return retired_;
  }
  std::vector<V2OriginWire> stopped() const {
    std::lock_guard held(mu_);
    return stopped_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<V2OriginWire> retired_;
  std::vector<V2OriginWire> stopped_;
  std::vector<V2OriginWire> admitted_;
  std::set<uint64_t> stale_;
  bool admit_ = true;
};

// Installs a fresh FakePaneRegistry for the scope of a test.
class ScopedFakePaneRegistry {
 public:
  ScopedFakePaneRegistry()
      : fake_(std::make_shared<FakePaneRegistry>()), previous_(install_pane_registry_access(fake_)) {}
  // Nested scopes must end in reverse order, or an older registry is put back too early.
  ~ScopedFakePaneRegistry() { install_pane_registry_access(previous_); }
  ScopedFakePaneRegistry(const ScopedFakePaneRegistry&) = delete;
  ScopedFakePaneRegistry& operator=(const ScopedFakePaneRegistry&) = delete;
  FakePaneRegistry& operator*() const { return *fake_; }
  FakePaneRegistry* operator->() const { return fake_.get(); }

 private:
  // Must stay declared before `previous_`: members initialize in declaration order, and installing
  // needs the fake already built.
  std::shared_ptr<FakePaneRegistry> fake_;
  std::shared_ptr<PaneRegistryAccess> previous_;
};

}  // namespace scrivlane::engines::testing
