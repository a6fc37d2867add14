/*
 * Lets the engines reach the pane registry: each origin is turned into a pane key and the call
 * passed on, so the registry does all locking and state changes. The adapter's one field is its
 * share of the registry, and changes made through it show in the registry's own entries.
 */
#include "discussions/pane_registry_access_adapter.h"

#include <optional>
#include <utility>

#include "discussions/engine_ownership.h"

namespace scrivlane::discussions {

namespace {

class RegistryAccess final : public engines::PaneRegistryAccess {
 public:
  explicit RegistryAccess(std::shared_ptr<DiscussionPaneRegistry> registry) : registry_(std::move(registry)) {}

  void retire_pane(const engines::V2OriginWire& pane) override { registry_->retire_pane(pane_key_of(pane)); }

  void note_engine_stop(const engines::V2OriginWire& pane) override { registry_->note_engine_stop(pane_key_of(pane)); }

  std::shared_ptr<void> admit_for_recovery(const engines::V2OriginWire& pane) override {
    std::optional<PaneWorkLease> lease = registry_->admit_for_recovery(pane_key_of(pane));
    if (!lease) return nullptr;
    // The shared pointer to void still destroys a PaneWorkLease, so letting go of the last copy
    // releases the admitted operation.
    return std::make_shared<PaneWorkLease>(std::move(*lease));
  }

  bool is_session_stale(uint64_t session) override { return registry_->is_session_stale(session); }

 private:
  std::shared_ptr<DiscussionPaneRegistry> registry_;
};

}  // namespace

std::shared_ptr<engines::PaneRegistryAccess> make_pane_registry_access(
    std::shared_ptr<DiscussionPaneRegistry> registry) {
  return std::make_shared<RegistryAccess>(std::move(registry));
}

}  // namespace scrivlane::discussions
