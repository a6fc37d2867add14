// Sealing a transition's evidence and settling the outgoing document's departure.
//
// seal_settlement takes a lease on the DocState slot (the mark that keeps editors away), checks
// that the held recovery materials are exactly the ones the page digested, lets the store prepare
// the successor from a copy of the outgoing record, and settles what became of the outgoing
// document and its material debt. Every refusal gives the slot back as it was (or as the store
// left the outgoing record: saved, rescued or holding a new conflict).
//
// Needs: the backend gate. DocState is taken only to take the lease and to give it back.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "client/operation_journal.h"
#include "lifecycle/transition_plan.h"
#include "lifecycle/transition_request.h"
#include "store/material_datum_evidence.h"
#include "store/store_transition.h"

namespace scrivlane::lifecycle {

inline constexpr std::string_view kTransitionLeaseExhausted = "transition lease exhausted";
inline constexpr std::string_view kPreparationPanicked = "document transition preparation panicked";
inline constexpr std::string_view kSettlementPanicked = "settlement evidence sealing panicked";

// The held materials, proven: the sorted datum evidence (the debt), the digest of the normalised
// payload, and the store's plain form in request order.
struct SealedMaterials {
  std::vector<store::MaterialDatumEvidence> debt;
  std::string payload_digest;
  std::vector<store::RescueEntry> rescue;
};

// Checks the request's payload digest form, then each material (id, duplicates, a field, each
// field's revision, hash form and hash), then the digest of the sorted payload; answers the first
// failure's message.
std::expected<SealedMaterials, std::string> seal_material_evidence(const TransitionRequest& request);

// The departure settled from the store's evidence, or the refusal's text.
std::expected<client::OutgoingDisposition, std::string> settle_departure(
    const store::StoreTransitionResult& preparation, const std::vector<store::MaterialDatumEvidence>& debt,
    const std::string& payload_digest);

// "recovery bundle paths must not be empty" / "recovery bundle paths must be distinct".
std::expected<client::RecoveryBundle, std::string> check_recovery_bundle_paths(std::string document_path,
                                                                               std::string materials_path);

// What seal_settlement hands to the install.
struct PreparedCommit {
  store::DocumentSlot successor;
  store::TransitionLease lease;
  // The store's record of the preparation; its successor has moved into `successor`.
  store::StoreTransitionResult preparation;
  client::OutgoingDisposition disposition;
  std::vector<std::string> durability_warnings;
};

// The store step: execute_store_transition, or a stand-in of a test.
using StorePreparation = std::function<std::expected<store::StoreTransitionResult, store::StoreTransitionFailure>(
    store::StoreTransitionRequest)>;

// The lease a transition holds at this moment, for a caller that must give it back when the run
// is cut short; none before the lease is taken and after it was given back or installed.
struct HeldLease {
  std::optional<store::TransitionLease> lease;
};

std::expected<PreparedCommit, BackendFailure> seal_settlement(store::DocState& state, const TransitionPlan& plan,
                                                              const TransitionRequest& request,
                                                              const std::optional<std::string>& rescue_folder,
                                                              const StorePreparation& prepare, HeldLease& held);

// Clears the slot's mark when it still is this lease's (number and valid session). Locks DocState.
void release_transition_lease(store::DocState& state, const store::TransitionLease& lease);

// Tests only: the next lease number taken will be `next` (0 after the largest wraps).
void set_transition_lease_counter_for_testing(uint64_t next);

}  // namespace scrivlane::lifecycle
