/*
 * Carries a transition from a validated request to a PreparedCommit. seal_settlement marks the
 * open document under the DocState lock, seals the recovery materials, runs the store's
 * preparation without that lock and has settle_departure judge the evidence that comes back. The
 * settle functions only read evidence and answer a disposition or a refusal text; slot and lease
 * are handled by seal_settlement alone. Once the mark is placed, a failing path has to clear it or
 * put the record back, while a successful one leaves it in place for the commit.
 */
#include "lifecycle/settlement.h"

#include <atomic>
#include <set>

#include <fmt/format.h>

#include "base/canonical_json.h"
#include "base/path.h"
#include "base/safe_counter.h"
#include "base/sha256.h"
#include "lifecycle/request_fingerprint.h"

namespace scrivlane::lifecycle {

namespace {

using client::OutgoingDisposition;
using store::MaterialDatumEvidence;
using store::MaterialField;
using store::OutgoingEvidence;
using StoreKind = decltype(store::StoreTransitionRequest::kind);

// Holds the last number handed out. Leases take the value after it, so the first token is 1 and 0
// only appears when the counter wraps.
std::atomic<uint64_t> g_lease_counter{0};

constexpr std::string_view kHashForm = "content hash must be sha256:<64 lowercase hexadecimal digits>";

// 71 is the 7 characters of "sha256:" plus 64 digits. Uppercase digits are refused, because
// digests are compared as text elsewhere.
bool is_digest_text(std::string_view text) {
  if (text.size() != 71 || !text.starts_with("sha256:")) return false;
  for (char c : text.substr(7)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Revision 0 is refused as well as anything above the safe integer limit.
bool in_contract_range(uint64_t v) { return v >= 1 && v <= base::kMaxSafeInteger; }

// The result converts to an std::expected of any value type with a string error, which lets all
// the checks share it.
std::unexpected<std::string> refuse(std::string text) { return std::unexpected(std::move(text)); }

// The document evidence of a departure: the outgoing record as the store left it.
struct DocumentEvidence {
  std::string source;
  store::TextReceipt receipt;
};

// Identity and receipt must both be present; the callers take session, revision and digest from
// the copy returned here.
std::expected<DocumentEvidence, std::string> document_evidence(const store::StoreTransitionResult& prep) {
  if (!prep.outgoing_identity || !prep.evidence.receipt) return refuse("settlement evidence has no outgoing document");
  if (prep.outgoing_identity->canonical_path.empty()) return refuse("source identity must not be empty");
  return DocumentEvidence{prep.outgoing_identity->canonical_path, *prep.evidence.receipt};
}

std::string bundle_hash(const base::Sha256Bytes& digest) { return base::format_sha256(digest); }

// The checks of a recovery evidence record on its own.
std::expected<client::RecoveryBundle, std::string> check_recovery_evidence(const store::RecoveryCheckpoint& checkpoint,
                                                                           const DocumentEvidence& doc) {
  // These checks need only the checkpoint and the receipt. Revision and payload digest are
  // compared separately in check_verified_recovery.
  if (!checkpoint.payload_digest) return refuse("recovery evidence has no material payload digest");
  if (!is_digest_text(*checkpoint.payload_digest)) return refuse(std::string(kHashForm));
  if (checkpoint.document_path.empty() || checkpoint.materials_path.empty()) {
    return refuse("recovery bundle paths must not be empty");
  }
  // Compares with base::same_path, while check_recovery_bundle_paths compares the plain text of
  // the two paths.
  if (base::same_path(checkpoint.document_path, checkpoint.materials_path)) {
    return refuse("recovery document and material paths must be distinct");
  }
  // The checkpoint stores raw bytes and the receipt text, so the bytes are formatted before the
  // comparison.
  if (bundle_hash(checkpoint.document_digest) != doc.receipt.digest) {
    return refuse("recovery document hash does not match the declared coverage");
  }
  return client::RecoveryBundle{checkpoint.document_path, checkpoint.materials_path};
}

// The recovery evidence against the document evidence and the sealed payload. The checkpoint is
// the session's own record, so it is its verified checkpoint when it covers this revision.
std::expected<void, std::string> check_verified_recovery(const store::RecoveryCheckpoint& checkpoint,
                                                         const DocumentEvidence& doc,
                                                         const std::string& payload_digest) {
  if (checkpoint.revision != doc.receipt.revision) {
    return refuse("invalid recovery evidence: evidence covers another model revision");
  }
  // A missing digest is an empty optional and never equals a string, so it is refused here too.
  if (checkpoint.payload_digest != payload_digest)
    return refuse("recovery does not cover the normalized material payload");
  return {};
}

// Checks a finished receipt for consistency: the bundle must be there when the document or at
// least one material relies on verified recovery, and absent otherwise. A document preserved at
// its source with one material in recovery therefore still needs a bundle.
std::expected<void, std::string> check_departure_receipts(const OutgoingDisposition::Preserved& receipt) {
  bool verified = receipt.document.sink == client::DocumentSink::VerifiedRecovery;
  for (const auto& m : receipt.materials) {
    if (!std::holds_alternative<client::ReceiptSubject::Material>(m.subject.value)) {
      return refuse("departure material receipt must identify a material field");
    }
    if (m.sink != client::ReceiptSink::ExactSidecar && m.sink != client::ReceiptSink::VerifiedRecovery) {
      return refuse("departure material receipt must use exact-sidecar or verified-recovery");
    }
    verified = verified || m.sink == client::ReceiptSink::VerifiedRecovery;
  }
  if (verified != receipt.recovery_bundle.has_value()) {
    return refuse("recoveryBundle must be non-null exactly when verified recovery is used");
  }
  if (receipt.recovery_bundle) {
    auto paths =
        check_recovery_bundle_paths(receipt.recovery_bundle->document_path, receipt.recovery_bundle->materials_path);
    if (!paths) return std::unexpected(std::move(paths.error()));
  }
  return {};
}

// Proves that the document and each item of debt survive the departure. The document needs a
// source witness or a checkpoint, the debt needs a checkpoint, and a checkpoint that is supplied
// must be valid even where the source witness would be enough.
std::expected<OutgoingDisposition, std::string> settle_preserved(const store::StoreTransitionResult& prep,
                                                                 const std::vector<MaterialDatumEvidence>& debt,
                                                                 const std::string& payload_digest) {
  auto doc = document_evidence(prep);
  if (!doc) return std::unexpected(std::move(doc.error()));
  if (!in_contract_range(doc->receipt.revision)) {
    return refuse(fmt::format("model revision is outside the contract range: {}", doc->receipt.revision));
  }
  if (!is_digest_text(doc->receipt.digest)) return refuse(std::string(kHashForm));
  const auto& checkpoint = prep.evidence.checkpoint;
  std::optional<client::RecoveryBundle> bundle;
  if (checkpoint) {
    auto checked = check_recovery_evidence(*checkpoint, *doc);
    if (!checked) return std::unexpected(std::move(checked.error()));
    bundle = std::move(*checked);
  }
  // The source witness is the store's last disk check, of this very receipt; the verified
  // recovery is the checkpoint of this revision.
  const bool witnessed = prep.evidence.source_witnessed;
  // A checkpoint of revision 4 is refused for a receipt of revision 5, even when the source was
  // witnessed.
  if (checkpoint && checkpoint->revision != doc->receipt.revision) {
    return refuse("invalid document evidence: evidence covers another model revision");
  }
  if (!witnessed && !checkpoint) return refuse("source preservation has no exact witness");
  if (checkpoint) {
    if (auto verified = check_verified_recovery(*checkpoint, *doc, payload_digest); !verified) {
      return std::unexpected(std::move(verified.error()));
    }
  }

  OutgoingDisposition::Preserved receipt;
  // The source wins when both proofs exist; the checkpoint then serves the materials alone.
  receipt.document =
      client::DocumentReceipt{doc->receipt.session, doc->receipt.revision, doc->receipt.digest,
                              witnessed ? client::DocumentSink::Source : client::DocumentSink::VerifiedRecovery};
  if (checkpoint) {
    for (const auto& item : debt) {
      receipt.materials.push_back(client::MaterialReceipt{
          client::ReceiptSubject{client::ReceiptSubject::Material{item.material_id, item.field, item.revision}},
          client::ReceiptSink::VerifiedRecovery});
    }
    // With the document at its source and no debt, no receipt would use the bundle. Without the
    // witness the document receipt itself uses it, so an empty debt is fine there.
    if (debt.empty() && witnessed) return refuse("recovery evidence was supplied but covers no receipt");
    receipt.recovery_bundle = std::move(bundle);
  } else if (!debt.empty()) {
    // Only the first item of the debt is named in the refusal.
    return refuse(fmt::format("material debt has no exact durability evidence: {}/{}", debt.front().material_id,
                              store::material_field_name(debt.front().field)));
  }
  if (auto checked = check_departure_receipts(receipt); !checked) return std::unexpected(std::move(checked.error()));
  return OutgoingDisposition{std::move(receipt)};
}

// Settles a departure that gives up the outgoing document. The evidence has to show who authorised
// it, that the witness belongs to the outgoing session, and that the replacement is the successor
// actually installed. Depending on the authority, debt is then either forbidden or carried
// forward.
std::expected<OutgoingDisposition, std::string> settle_discard(const store::StoreTransitionResult& prep,
                                                               const std::vector<MaterialDatumEvidence>& debt,
                                                               const std::string& payload_digest) {
  auto doc = document_evidence(prep);
  if (!doc) return std::unexpected(std::move(doc.error()));
  const OutgoingEvidence& ev = prep.evidence;
  if (!ev.replacement || !ev.authority) return refuse("authorized discard lacks Store replacement evidence");
  if (ev.discard_witness != doc->receipt.session)
    return refuse("discard witness session does not match lifecycle evidence");
  // The successor must exist and differ from the outgoing session; the lines below dereference
  // successor_identity relying on this check.
  if (!prep.successor_identity || prep.successor_identity->session == doc->receipt.session) {
    return refuse("authorized discard must install a distinct successor session");
  }
  const store::ReplacementEvidence& replacement = *ev.replacement;
  if (replacement.receipt.session != prep.successor_identity->session) {
    return refuse("invalid document evidence: evidence belongs to another session");
  }
  if (replacement.canonical_path != prep.successor_identity->canonical_path) {
    return refuse("invalid document evidence: evidence belongs to another source identity");
  }
  // A successor that comes with a snapshot must be at revision 1; without a snapshot the revision
  // is not checked.
  if (prep.successor_snapshot && replacement.receipt.revision != 1) {
    return refuse("invalid document evidence: evidence covers another model revision");
  }
  OutgoingDisposition::AuthorizedDiscard discard;
  discard.authority = *ev.authority;
  // This authority is the strict case: it needs the digest of the replaced source and accepts
  // neither debt nor a checkpoint, so it returns before the recovery handling.
  if (*ev.authority == store::DiscardAuthority::ReplaceCurrentPath) {
    if (!replacement.source_digest) return refuse("source evidence is unavailable or no longer current");
    if (!debt.empty()) return refuse("replace-current-path cannot discard recoverable material debt");
    if (ev.checkpoint) return refuse("this discard must not carry recovery evidence");
    return OutgoingDisposition{std::move(discard)};
  }
  // Debt needs a checkpoint, but a checkpoint without debt is accepted and its bundle recorded,
  // unlike in settle_preserved when the source was witnessed.
  if (!debt.empty() && !ev.checkpoint) return refuse("recovery evidence is required");
  if (ev.checkpoint) {
    auto bundle = check_recovery_evidence(*ev.checkpoint, *doc);
    if (!bundle) return std::unexpected(std::move(bundle.error()));
    if (auto verified = check_verified_recovery(*ev.checkpoint, *doc, payload_digest); !verified) {
      return std::unexpected(std::move(verified.error()));
    }
    discard.recovery_bundle = std::move(*bundle);
  }
  for (const auto& item : debt) {
    // Each entry holds the full value and both sessions, the one it comes from and the one it goes
    // to.
    discard.carried_forward.push_back(client::CarriedForwardDatum{
        item.material_id, std::string(store::material_field_name(item.field)), item.value, item.revision,
        item.value_hash, doc->receipt.session, prep.successor_identity->session});
  }
  return OutgoingDisposition{std::move(discard)};
}

}  // namespace

// Takes the paths by value and moves them into the bundle. Empty paths are refused first, so two
// empty ones are reported as empty and not as equal.
std::expected<client::RecoveryBundle, std::string> check_recovery_bundle_paths(std::string document_path,
                                                                               std::string materials_path) {
  if (document_path.empty() || materials_path.empty()) return refuse("recovery bundle paths must not be empty");
  if (document_path == materials_path) return refuse("recovery bundle paths must be distinct");
  return client::RecoveryBundle{std::move(document_path), std::move(materials_path)};
}

// Checks the request's materials field by field and rebuilds the payload digest from them, instead
// of relying on the digest the request states. The checks run in request order, so the first bad
// material listed decides the error. An empty list passes if the stated digest is that of an empty
// array.
std::expected<SealedMaterials, std::string> seal_material_evidence(const TransitionRequest& request) {
  if (!is_digest_text(request.recovery_payload_digest)) return refuse(std::string(kHashForm));
  SealedMaterials out;
  // The views here and in `payload` point into `request`, which outlives both.
  std::set<std::string_view> seen;
  std::vector<std::pair<std::string_view, nlohmann::json>> payload;
  for (const RescueMaterial& m : request.recovery_materials) {
    if (m.id.empty()) return refuse("material id must not be empty");
    if (!seen.insert(m.id).second) return refuse(fmt::format("duplicate material id: {}", m.id));
    const RescueMaterialFields& f = m.fields;
    if (!f.note && !f.title && !f.cite) return refuse(fmt::format("material has no recoverable field debt: {}", m.id));
    const std::pair<MaterialField, const std::optional<RecoveryMaterialDatum>*> fields[] = {
        {MaterialField::Note, &f.note}, {MaterialField::Title, &f.title}, {MaterialField::Cite, &f.cite}};
    for (const auto& [field, datum] : fields) {
      if (!*datum) continue;
      const RecoveryMaterialDatum& d = **datum;
      const std::string_view name = store::material_field_name(field);
      if (!in_contract_range(d.revision)) {
        return refuse(fmt::format("invalid material revision for {}/{}: {}", m.id, name, d.revision));
      }
      // The form is checked before the value is hashed, so a malformed hash and a wrong one give
      // different errors.
      if (!is_digest_text(d.value_hash))
        return refuse(fmt::format("invalid material value hash for {}/{}", m.id, name));
      if (base::value_hash(d.value) != d.value_hash) {
        return refuse(fmt::format("material value hash mismatch for {}/{}", m.id, name));
      }
      out.debt.push_back(MaterialDatumEvidence{m.id, field, d.value, d.revision, d.value_hash});
    }
    payload.emplace_back(m.id, rescue_material_json(m));
  }
  store::sort_material_datum_evidence(out.debt);
  // Sorting by id gives the same array as normalize_recovery_payload, and so the same digest. For
  // m2, m1 in the request both digest [m1, m2].
  std::stable_sort(payload.begin(), payload.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  nlohmann::json array = nlohmann::json::array();
  for (auto& [id, value] : payload) array.push_back(std::move(value));
  out.payload_digest = base::canonical_json_digest(array);
  // Catches a request whose materials are each valid but are not the set its digest was made for.
  if (out.payload_digest != request.recovery_payload_digest) {
    return refuse("material payload digest does not match normalized debt");
  }
  out.rescue = plain_rescue_materials(request.recovery_materials);
  return out;
}

// The kind of evidence selects the rules. With nothing open or a followed disk there may be no
// debt, because those dispositions have no place to record it.
std::expected<OutgoingDisposition, std::string> settle_departure(const store::StoreTransitionResult& preparation,
                                                                 const std::vector<MaterialDatumEvidence>& debt,
                                                                 const std::string& payload_digest) {
  switch (preparation.evidence.kind) {
    case OutgoingEvidence::Kind::NothingOpen:
      if (!debt.empty()) return refuse("closed transition cannot carry material debt");
      return OutgoingDisposition{OutgoingDisposition::NoOutgoing{}};
    case OutgoingEvidence::Kind::FollowedDisk: {
      if (!debt.empty()) return refuse("follow-disk cannot carry material debt");
      // Both are dereferenced below: the receipt gives the session, the followed conflict its id
      // and observed hash.
      if (!preparation.evidence.followed || !preparation.evidence.receipt) {
        return refuse("settlement evidence has no outgoing document");
      }
      return OutgoingDisposition{OutgoingDisposition::FollowedDisk{preparation.evidence.receipt->session,
                                                                   preparation.evidence.followed->id,
                                                                   preparation.evidence.followed->observed_hash}};
    }
    case OutgoingEvidence::Kind::Preserved:
      return settle_preserved(preparation, debt, payload_digest);
    case OutgoingEvidence::Kind::AuthorizedDiscard:
      return settle_discard(preparation, debt, payload_digest);
  }
  // Reached only when the kind holds a value outside the cases above.
  return refuse("settlement evidence has no outgoing document");
}

// Clears the mark only if it is still the one this lease placed. A late release with token 5
// leaves a mark with token 6 alone.
void release_transition_lease(store::DocState& state, const store::TransitionLease& lease) {
  // Without a path the lease was taken while nothing was open, so it placed no mark.
  if (!lease.canonical_path) return;
  auto guard = state.lock();
  const store::TransitionInProgress* mark = guard->transition();
  if (mark != nullptr && mark->token == lease.token && store::is_valid_session(mark->doc.session) &&
      lease.session == mark->doc.session) {
    guard->clear_mark();
  }
}

// The stored value is one less than the next token: 7 stores 6, and the next lease gets 7. Passing
// 0 stores 0, so the next lease gets 1.
void set_transition_lease_counter_for_testing(uint64_t next) { g_lease_counter.store(next == 0 ? 0 : next - 1); }

namespace {

// Translates the plan into the store's request kind. As in the JSON visitors, each alternative
// needs a branch, or the lambda would end without a value.
StoreKind store_kind(const TransitionPlan& plan) {
  using S = store::StoreTransitionRequest;
  return std::visit(
      [](const auto& p) -> StoreKind {
        using K = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<K, TransitionPlan::Open>) return S::Open{p.path};
        if constexpr (std::is_same_v<K, TransitionPlan::Create>) return S::Create{p.path, p.replace_current_path};
        if constexpr (std::is_same_v<K, TransitionPlan::ReloadFollowDisk>) return S::AutomaticReload{};
        if constexpr (std::is_same_v<K, TransitionPlan::ReloadTakeDisk>)
          return S::TakeDisk{p.conflict, p.observed_hash};
        if constexpr (std::is_same_v<K, TransitionPlan::Depart>) return S::Departure{p.kind};
      },
      plan.value);
}

}  // namespace

// Returns a commit with the mark still in place and `held.lease` still set, or a failure after
// which this call's mark has been cleared or its record handed to reconcile_aborted_preparation.
// Failures inside the first locked block happen before a mark exists and need no undoing.
std::expected<PreparedCommit, BackendFailure> seal_settlement(store::DocState& state, const TransitionPlan& plan,
                                                              const TransitionRequest& request,
                                                              const std::optional<std::string>& rescue_folder,
                                                              const StorePreparation& prepare, HeldLease& held) {
  using store::TransitionStage;
  auto failure = [](std::string text, TransitionStage stage) {
    return std::unexpected(BackendFailure{std::move(text), stage});
  };
  store::TransitionLease lease;
  std::optional<store::OpenDocument> outgoing;
  {
    auto guard = state.lock();  // used even when poisoned
    store::DocumentSlot& slot = *guard;
    const store::OpenDocument* present = slot.present();
    // A present document with an invalid session counts as no session, so it matches only a
    // request that expects none.
    const std::optional<uint64_t> valid = present != nullptr && store::is_valid_session(present->session)
                                              ? std::optional(present->session)
                                              : std::nullopt;
    if (valid != request.expected_session) return failure("rv:stale-document", TransitionStage::Validate);
    // The number is taken before the mark is tried, so a refused attempt uses one up and tokens
    // can have gaps.
    const uint64_t number = g_lease_counter.fetch_add(1) + 1;
    // After 18446744073709551615 the sum wraps to 0, which is refused instead of being used as a
    // token.
    if (number == 0) return failure(std::string(kTransitionLeaseExhausted), TransitionStage::Validate);
    lease.token = number;
    if (slot.transition() != nullptr) return failure("rv:transition-in-progress", TransitionStage::Validate);
    // With nothing open the lease keeps just its token, no mark is placed and `outgoing` stays
    // empty.
    if (const store::OpenDocument* doc = slot.open()) {
      lease.canonical_path = doc->canonical_path;
      lease.session = doc->session;
      lease.revision = doc->revision;
      auto copy = slot.mark_transition(number);
      if (!copy) return failure(copy.error().text(), TransitionStage::Validate);
      outgoing = std::move(*copy);
      // Set only after the mark succeeded, so a held lease stands for a mark that has to be
      // released.
      held.lease = lease;
    }
  }
  // For failures where no record came back: the marked slot still has the document, so clearing
  // the mark is enough.
  auto give_back = [&] {
    release_transition_lease(state, lease);
    held.lease.reset();
  };
  // For failures where the store returned the outgoing record, which goes back through the store.
  // If that fails, its error replaces the original one and the stage becomes Commit. The lease is
  // dropped either way.
  auto reconcile = [&](std::optional<store::OpenDocument> record) -> std::optional<BackendFailure> {
    auto put_back = store::reconcile_aborted_preparation(state, lease, std::move(record));
    held.lease.reset();
    if (!put_back) return BackendFailure{put_back.error().text(), TransitionStage::Commit};
    return std::nullopt;
  };

  // Runs without the DocState lock and before the store is asked, so bad materials cost no more
  // than clearing the mark.
  auto sealed = seal_material_evidence(request);
  if (!sealed) {
    give_back();
    return failure(std::move(sealed.error()), TransitionStage::Validate);
  }

  store::StoreTransitionRequest store_request;
  store_request.kind = store_kind(plan);
  // The store works on this copy; with nothing open its slot stays as constructed.
  if (outgoing) store_request.slot = store::DocumentSlot(std::move(*outgoing));
  store_request.expected_session = request.expected_session;
  store_request.held_materials = sealed->rescue;
  store_request.datum_evidence = sealed->debt;
  // The digest computed here goes to the store and is later compared with the checkpoint's, which
  // ties the recovery to these very materials.
  store_request.recovery = store::RecoveryContext{rescue_folder, sealed->payload_digest};

  // Optional so that the result can be built inside the try block and read after it.
  std::optional<std::expected<store::StoreTransitionResult, store::StoreTransitionFailure>> prepared;
  try {
    prepared.emplace(prepare(std::move(store_request)));
  } catch (...) {
    // The copy is lost with the throw; the mark still holds the record as it was.
    give_back();
    return failure(std::string(kPreparationPanicked), TransitionStage::PrepareOutgoing);
  }
  if (!*prepared) {
    store::StoreTransitionFailure& failed = prepared->error();
    // With no record returned there is nothing to merge, and the mark is cleared if there is one.
    if (!failed.outgoing && !lease.canonical_path) {
      give_back();
      return failure(std::move(failed.text), failed.stage);
    }
    if (!failed.outgoing) {
      give_back();
      return failure(std::move(failed.text), failed.stage);
    }
    // The store's own text and stage are reported, unless putting the record back fails as well.
    if (auto bad = reconcile(std::move(failed.outgoing))) return std::unexpected(std::move(*bad));
    return failure(std::move(failed.text), failed.stage);
  }
  store::StoreTransitionResult& result = **prepared;

  // Starts as a refusal only because the variable has to exist outside the try block;
  // settle_departure replaces it.
  std::expected<client::OutgoingDisposition, std::string> disposition = refuse("");
  try {
    disposition = settle_departure(result, sealed->debt, sealed->payload_digest);
  } catch (...) {
    // The preparation had succeeded, so the outgoing record is in `result` and must go back before
    // the failure is reported.
    if (auto bad = reconcile(std::move(result.outgoing))) return std::unexpected(std::move(*bad));
    return failure(std::string(kSettlementPanicked), TransitionStage::PrepareOutgoing);
  }
  if (!disposition) {
    // A refusal is undone like an exception, but its text tells which piece of evidence was
    // rejected.
    if (auto bad = reconcile(std::move(result.outgoing))) return std::unexpected(std::move(*bad));
    return failure(fmt::format("settlement evidence rejected: {}", disposition.error()),
                   TransitionStage::PrepareOutgoing);
  }
  PreparedCommit commit;
  commit.successor = std::move(result.successor);
  // The successor now belongs to the commit. An empty slot takes its place, so the preparation
  // moved below does not carry a moved-from one.
  result.successor = store::DocumentSlot();
  commit.lease = lease;
  commit.durability_warnings = std::move(result.warnings);
  // Cleared after the move for the same reason: the warnings are then found only in
  // `durability_warnings`.
  result.warnings.clear();
  commit.preparation = std::move(result);
  commit.disposition = std::move(*disposition);
  return commit;
}

}  // namespace scrivlane::lifecycle
