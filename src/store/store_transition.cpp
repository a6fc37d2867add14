/*
 * Carries out one change of the open document (open, create, reload or leave) and reports what
 * became of the old one. execute_store_transition hands the request to a Step, which takes the
 * outgoing record out of the slot, checks the expected session and runs the method for the
 * request's kind. Open, plain create and departure first pass prepare_departure, which saves or
 * rescues the record; the reloads and a replacing create have their own rules. Success and failure
 * both hand the record back, so that reconcile_aborted_preparation can return it to the slot.
 */
#include "store/store_transition.h"

#include <fmt/format.h>

#include "base/path.h"
#include "base/sha256.h"
#include "base/utf.h"
#include "document/renderer.h"
#include "files/document_path.h"
#include "files/staged_write.h"
#include "store/conflict_hold.h"
#include "store/document_loading.h"
#include "store/recovery_bundle.h"
#include "store/source_save.h"

namespace scrivlane::store {

std::string_view transition_stage_name(TransitionStage stage) {
  switch (stage) {
    case TransitionStage::Validate:
      return "validate";
    case TransitionStage::PrepareOutgoing:
      return "prepare-outgoing";
    case TransitionStage::PrepareIncoming:
      return "prepare-incoming";
    case TransitionStage::Commit:
      return "commit";
  }
  return "";
}

OutgoingMaterials collect_outgoing_materials(const OpenDocument& doc, const std::vector<RescueEntry>& held,
                                             const std::vector<MaterialDatumEvidence>& debt) {
  OutgoingMaterials out;
  out.debt = debt;
  out.session = doc.session;
  if (doc.recovery_checkpoint) out.recoverable = clone_rescue_materials(doc.recovery_checkpoint->materials);
  out.held = clone_rescue_materials(held);
  return out;
}

// Renders the model as it is now and does not look at the file. A save can refresh link labels, so
// a receipt taken before a save may differ from one taken after it in digest and revision.
TextReceipt document_text_digest(const OpenDocument& doc) {
  return {base::sha256_text(document::render_document_text(doc.model)), doc.session, doc.revision};
}

// Trailing slashes go first, then the extension is decided: "/n/Plan/" becomes "/n/Plan.md", while
// "/n/a.txt" stays.
std::string create_target_path(std::string_view path) {
  std::string out(path);
  while (out.size() > 1 && out.ends_with('/')) out.pop_back();
  auto name = base::path_file_name(out);
  // The search starts at index 1, so a leading dot is no extension: ".draft" becomes ".draft.md".
  if (name && name->find('.', 1) == std::string_view::npos) out += ".md";
  return out;
}

// The comparison of materials depends on their order, so [b, a] would not match a bundle of [a,
// b]; the callers here pass sorted lists. It is made before the bundle on disk is looked at.
base::Result<RecoveryCheckpoint> install_recovery_checkpoint(OpenDocument& doc,
                                                             const std::vector<RescueEntry>& materials,
                                                             const RecoveryContext& recovery) {
  // Reused only when the bundle still holds this revision and these very materials: a bundle of
  // other materials would not keep the edits handed in now.
  if (doc.recovery_checkpoint && doc.recovery_checkpoint->materials == materials &&
      disk_matches_revision(doc.revision, *doc.recovery_checkpoint, recovery.payload_digest)) {
    return *doc.recovery_checkpoint;
  }
  auto rescued = rescue_open_document(doc, materials, recovery.rescue_folder, recovery.payload_digest);
  if (!rescued) return std::unexpected(std::move(rescued.error()));
  return *doc.recovery_checkpoint;
}

// On a marked slot the token and session must match, while path and revision are compared when the
// lease gives them. A lease without a session therefore cannot match a marked slot.
base::Result<void> check_expected_session(const DocumentSlot& slot, const TransitionLease& expected) {
  if (slot.is_empty()) {
    if (!expected.session && !expected.canonical_path) return {};
    return base::fail_rv("stale-document");
  }
  const TransitionInProgress* mark = slot.transition();
  if (mark == nullptr || mark->token != expected.token || mark->doc.session != expected.session) {
    return base::fail_rv("stale-document");
  }
  if (expected.canonical_path && *expected.canonical_path != mark->doc.canonical_path) {
    return base::fail_rv("stale-document");
  }
  if (expected.revision && *expected.revision != mark->doc.revision) return base::fail_rv("stale-document");
  return {};
}

// The lease is checked against the record in the slot and then against the one handed back. The
// revision is left out of the second comparison, because the step may have raised it: leased at 4
// and saved with a refreshed label at 5, the record still goes back.
base::Result<void> reconcile_aborted_preparation(DocState& state, const TransitionLease& expected,
                                                 std::optional<OpenDocument> outgoing) {
  auto guard = state.lock();  // used regardless of poisoning
  DocumentSlot& slot = *guard;
  // Clears the mark of this transition and session alone; a mark set by another lease stays.
  auto release_mark = [&] {
    const TransitionInProgress* mark = slot.transition();
    if (mark != nullptr && mark->token == expected.token && mark->doc.session == expected.session) slot.clear_mark();
  };
  if (auto checked = check_expected_session(slot, expected); !checked) {
    release_mark();
    return base::fail(fmt::format("could not reconcile aborted outgoing preparation: {}", checked.error().text()));
  }
  const bool same_document = outgoing && is_valid_session(outgoing->session) && expected.session == outgoing->session &&
                             expected.canonical_path == outgoing->canonical_path;
  const bool neither = !outgoing && !expected.session;
  if (same_document) {
    slot.set_open(std::move(*outgoing));
    return {};
  }
  if (neither) {
    if (slot.transition() != nullptr) slot.clear_mark();
    return {};
  }
  // Reached when one side has a record and the other has none, or when their identities differ.
  // The record handed back is dropped and the slot keeps its own.
  release_mark();
  return base::fail("aborted transition preparation crossed the model-replacement boundary");
}

namespace {

using Failure = std::unexpected<StoreTransitionFailure>;

std::string_view departure_reason(DepartureKind kind) {
  switch (kind) {
    case DepartureKind::Close:
      return "close this document";
    case DepartureKind::Exit:
      return "exit the application";
    case DepartureKind::Restart:
      return "restart the application for an update";
  }
  return "";
}

TransitionAction departure_action(DepartureKind kind) {
  switch (kind) {
    case DepartureKind::Close:
      return TransitionAction::Close;
    case DepartureKind::Exit:
      return TransitionAction::ExitNormal;
    case DepartureKind::Restart:
      return TransitionAction::RestartUpdate;
  }
  return TransitionAction::Close;
}

// One transition's working set: the outgoing record and what the step collects on the way.
class Step {
 public:
  // Takes the record out of the request and leaves the slot empty, so outgoing_ now holds it. The
  // request is kept by reference and must outlive the step. The identity is noted here, before the
  // record can be moved on into a result or failure.
  explicit Step(StoreTransitionRequest& request) : request_(request) {
    if (OpenDocument* doc = request.slot.present()) {
      outgoing_ = std::move(*doc);
      result_.outgoing_identity =
          DocumentIdentity{outgoing_->canonical_path, outgoing_->source_path, outgoing_->session};
    }
    request.slot.set_empty();
  }

  std::expected<StoreTransitionResult, StoreTransitionFailure> run();

 private:
  // Moves the outgoing record into the failure, so nothing may use outgoing_, or a reference to
  // it, afterwards: callers return at once. What was gathered in result_ is dropped. The warnings
  // are filled in by execute_store_transition.
  Failure fail(std::string text, TransitionStage stage) {
    return std::unexpected(StoreTransitionFailure{std::move(text), stage, std::move(outgoing_), {}});
  }
  Failure fail(const base::Error& error, TransitionStage stage) { return fail(error.text(), stage); }

  // Makes sure the outgoing document's state is preserved before it is left.
  base::Result<OutgoingEvidence> prepare_departure(std::string_view reason);
  // Reads the record's checkpoint, so it must run after the steps that set or clear it and before
  // the record is moved away.
  void collect_debt() {
    if (outgoing_)
      result_.outgoing_materials =
          collect_outgoing_materials(*outgoing_, request_.held_materials, request_.datum_evidence);
  }
  // Identity and snapshot are read first because the last line moves the successor into its slot.
  void install(OpenDocument successor) {
    result_.successor_identity = DocumentIdentity{successor.canonical_path, successor.source_path, successor.session};
    result_.successor_snapshot = build_document_snapshot(successor);
    result_.successor = DocumentSlot(std::move(successor));
  }

  std::expected<void, StoreTransitionFailure> open(const StoreTransitionRequest::Open& kind);
  std::expected<void, StoreTransitionFailure> create(const StoreTransitionRequest::Create& kind);
  std::expected<void, StoreTransitionFailure> automatic_reload();
  std::expected<void, StoreTransitionFailure> take_disk(const StoreTransitionRequest::TakeDisk& kind);
  std::expected<void, StoreTransitionFailure> depart(const StoreTransitionRequest::Departure& kind);

  StoreTransitionRequest& request_;
  std::optional<OpenDocument> outgoing_;
  StoreTransitionResult result_;
};

// Picks the way to preserve the record. With a conflict held it is bundled and not saved; when
// dirty or needing a save it is saved; when clean the disk is just checked. Client-held materials
// then get a bundle, and a last disk check precedes the receipt. After an error the record keeps
// any save or hold already made.
base::Result<OutgoingEvidence> Step::prepare_departure(std::string_view reason) {
  OutgoingEvidence evidence;
  if (!outgoing_) {
    // With nothing open there must also be no session and no held material, which would have no
    // document to belong to. The evidence then stays at its NothingOpen default.
    if (!request_.expected_session && request_.held_materials.empty()) return evidence;
    return base::fail_rv("stale-document");
  }
  OpenDocument& doc = *outgoing_;
  if (request_.expected_session != doc.session) return base::fail_rv("stale-document");
  const std::vector<RescueEntry> held = sorted_rescue_materials(request_.held_materials);
  evidence.kind = OutgoingEvidence::Kind::Preserved;

  // A foreign version on disk is held as the conflict and refuses the departure.
  auto check_disk = [&]() -> base::Result<void> {
    // Here held is a yes or no answer, hiding the list of materials of the same name outside.
    auto held = observe_and_hold_conflict(doc);
    if (!held) return std::unexpected(std::move(held.error()));
    if (*held) return base::fail_rv("external-change");
    return {};
  };

  // Nothing is written to the source while a conflict is held; the bundle keeps the edits instead.
  // The disk is not compared on this way out, so source_witnessed stays false.
  if (doc.conflict_held) {
    auto checkpoint = install_recovery_checkpoint(doc, held, request_.recovery);
    if (!checkpoint) return base::fail_rv("rescue-failed", checkpoint.error().text());
    evidence.checkpoint = std::move(*checkpoint);
    evidence.receipt = document_text_digest(doc);
    return evidence;
  }
  if (doc.dirty || doc.needs_save) {
    if (auto saved = save_source(doc, SaveWitness::CheckFirst()); !saved) {
      if (saved.error().is_rv()) return std::unexpected(std::move(saved.error()));
      return base::fail(fmt::format("cannot {} until {} is saved: {}", reason, base::utf8_lossy(doc.source_path),
                                    saved.error().text()));
    }
  } else if (auto clean = check_disk(); !clean) {
    return std::unexpected(std::move(clean.error()));
  }
  // Made after the save, since the save may raise the revision and clears the old checkpoint; a
  // bundle made earlier would belong to the revision before.
  if (!held.empty()) {
    auto checkpoint = install_recovery_checkpoint(doc, held, request_.recovery);
    if (!checkpoint) return base::fail_rv("rescue-failed", checkpoint.error().text());
    evidence.checkpoint = std::move(*checkpoint);
  }
  // After a save this confirms that the file holds what was just written.
  if (auto confirmed = check_disk(); !confirmed) return std::unexpected(std::move(confirmed.error()));
  evidence.receipt = document_text_digest(doc);
  evidence.source_witnessed = true;
  return evidence;
}

// The outgoing document is settled before the new path is looked at. A path that cannot be
// resolved thus fails at PrepareIncoming with the old document possibly already saved, and the
// failure hands back that saved record.
std::expected<void, StoreTransitionFailure> Step::open(const StoreTransitionRequest::Open& kind) {
  result_.action = TransitionAction::Open;
  auto evidence = prepare_departure("open another document");
  if (!evidence) return fail(evidence.error(), TransitionStage::PrepareOutgoing);
  result_.evidence = std::move(*evidence);
  collect_debt();
  auto canonical = files::canonicalize_document_path(kind.path);
  if (!canonical) return fail(canonical.error().text(), TransitionStage::PrepareIncoming);
  auto loaded = read_document_file(kind.path, *canonical);
  if (!loaded) return fail(loaded.error(), TransitionStage::PrepareIncoming);
  install(std::move(*loaded));
  return {};
}

// Creating onto the open document's own path discards its state; creating onto another path
// preserves it as for an open.
std::expected<void, StoreTransitionFailure> Step::create(const StoreTransitionRequest::Create& kind) {
  result_.action = TransitionAction::Create;
  const std::string path = create_target_path(kind.path);
  auto canonical = files::canonicalize_document_path(path);
  if (!canonical) return fail(canonical.error().text(), TransitionStage::PrepareIncoming);
  const bool same_path = outgoing_ && outgoing_->canonical_path == *canonical;
  // Refuses both mismatches: replacing asked for a path that is not the open one, and a plain
  // create aimed at the open one.
  if (kind.replace_current_path != same_path) {
    return fail("create policy does not match the current source identity", TransitionStage::Validate);
  }
  const std::string text = fmt::format("# {}\n\n", root_title_for_path(path));

  if (kind.replace_current_path) {
    if (!request_.held_materials.empty()) {
      return fail("replace-current-path cannot discard recoverable material debt", TransitionStage::PrepareOutgoing);
    }
    if (!outgoing_) return fail(base::Error::rv("stale-document"), TransitionStage::Validate);
    // This way keeps no copy of the outgoing state, so a held conflict has to be settled first.
    if (outgoing_->conflict_held) return fail(base::Error::rv("conflict-held"), TransitionStage::PrepareOutgoing);
    // The explicit policy discards the outgoing state: it is neither saved nor rescued.
    result_.evidence.kind = OutgoingEvidence::Kind::AuthorizedDiscard;
    result_.evidence.authority = DiscardAuthority::ReplaceCurrentPath;
    result_.evidence.discard_witness = outgoing_->session;
    result_.evidence.receipt = document_text_digest(*outgoing_);
    // Built from the text in memory before the write below, so a successor that fails to load
    // returns before write_observed_file is reached.
    auto loaded = load_document_model(outgoing_->canonical_path, path, text);
    if (!loaded) return fail(loaded.error(), TransitionStage::PrepareIncoming);
    LoadedModel& successor = *loaded;
    collect_debt();
    if (auto written = files::write_observed_file(successor.doc.canonical_path, successor.text); !written) {
      return fail(written.error(), TransitionStage::Commit);
    }
    result_.evidence.replacement = ReplacementEvidence{
        successor.doc.canonical_path, document_text_digest(successor.doc), base::sha256_text(successor.text)};
    install(std::move(successor.doc));
    return {};
  }

  auto evidence = prepare_departure("create a document");
  if (!evidence) return fail(evidence.error(), TransitionStage::PrepareOutgoing);
  result_.evidence = std::move(*evidence);
  collect_debt();
  if (auto written = files::write_observed_file(*canonical, text); !written) {
    return fail(written.error(), TransitionStage::PrepareIncoming);
  }
  // The new heading has no marker yet, so the load writes the file again with one.
  auto loaded = read_document_file(path, *canonical);
  if (!loaded) return fail(loaded.error(), TransitionStage::PrepareIncoming);
  install(std::move(*loaded));
  return {};
}

// Neither saves nor bundles the record, so held materials, which would be lost, are refused at the
// start. The receipt is taken before the check is given the record.
std::expected<void, StoreTransitionFailure> Step::automatic_reload() {
  result_.action = TransitionAction::Reload;
  if (!request_.held_materials.empty()) {
    return fail("automatic reload cannot carry recoverable material debt", TransitionStage::Validate);
  }
  if (!outgoing_) return fail(base::Error::rv("stale-document"), TransitionStage::Validate);
  OpenDocument& doc = *outgoing_;
  TextReceipt receipt = document_text_digest(doc);
  auto followed = check_automatic_reload(doc, request_.expected_session);
  if (!followed) return fail(followed.error(), TransitionStage::Validate);
  collect_debt();
  auto loaded = reload_from_disk_checked(doc.source_path, doc.canonical_path, followed->observed_hash);
  if (!loaded) return fail(loaded.error(), TransitionStage::PrepareIncoming);
  result_.evidence.kind = OutgoingEvidence::Kind::FollowedDisk;
  result_.evidence.receipt = receipt;
  result_.evidence.followed = *followed;
  install(std::move(*loaded));
  return {};
}

// The conflict is resolved and the disk version loaded before the bundle is written, so a failed
// reload returns without writing one.
std::expected<void, StoreTransitionFailure> Step::take_disk(const StoreTransitionRequest::TakeDisk& kind) {
  result_.action = TransitionAction::Reload;
  if (!request_.expected_session || !outgoing_ || outgoing_->session != *request_.expected_session) {
    return fail(base::Error::rv("stale-document"), TransitionStage::Validate);
  }
  OpenDocument& doc = *outgoing_;
  TextReceipt receipt = document_text_digest(doc);
  auto resolved = resolve_external_change(doc, kind.conflict_id, kind.observed_hash);
  if (!resolved) return fail(resolved.error(), TransitionStage::Validate);
  auto loaded = reload_from_disk_checked(doc.source_path, doc.canonical_path, kind.observed_hash);
  if (!loaded) return fail(loaded.error(), TransitionStage::PrepareIncoming);

  // Keep the conflicted in-memory version the user is leaving.
  const std::vector<RescueEntry> held = sorted_rescue_materials(request_.held_materials);
  std::optional<RecoveryCheckpoint> checkpoint;
  // Three outcomes: a bundle goes into the evidence; a failure with held materials stops the
  // reload; a failure without them lets it go on and is reported as a degradation, with no
  // checkpoint in the evidence.
  auto kept = install_recovery_checkpoint(doc, held, request_.recovery);
  if (kept) {
    checkpoint = std::move(*kept);
  } else if (!held.empty()) {
    return fail(base::Error::rv("rescue-failed", kept.error().text()), TransitionStage::PrepareOutgoing);
  } else {
    result_.recovery_degradation = fmt::format("could not keep the conflicted version: {}", kept.error().text());
  }
  collect_debt();
  result_.evidence.kind = OutgoingEvidence::Kind::AuthorizedDiscard;
  result_.evidence.authority = DiscardAuthority::TakeDisk;
  result_.evidence.receipt = receipt;
  result_.evidence.checkpoint = std::move(checkpoint);
  result_.evidence.followed = resolved->observation;
  result_.evidence.discard_witness = doc.session;
  result_.evidence.replacement =
      ReplacementEvidence{loaded->canonical_path, document_text_digest(*loaded), std::nullopt};
  install(std::move(*loaded));
  return {};
}

std::expected<void, StoreTransitionFailure> Step::depart(const StoreTransitionRequest::Departure& kind) {
  result_.action = departure_action(kind.kind);
  auto evidence = prepare_departure(departure_reason(kind.kind));
  if (!evidence) return fail(evidence.error(), TransitionStage::PrepareOutgoing);
  result_.evidence = std::move(*evidence);
  collect_debt();
  result_.successor = DocumentSlot();
  return {};
}

std::expected<StoreTransitionResult, StoreTransitionFailure> Step::run() {
  // Expected-session check: an open record must be named by its session, an empty slot by none.
  if (outgoing_ ? request_.expected_session != outgoing_->session : request_.expected_session.has_value()) {
    return fail(base::Error::rv("stale-document"), TransitionStage::Validate);
  }
  // Each kind has a branch that returns; a new kind in the variant needs one too, or the lambda
  // would end without a value.
  auto done = std::visit(
      [&](const auto& kind) -> std::expected<void, StoreTransitionFailure> {
        using K = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<K, StoreTransitionRequest::Open>) return open(kind);
        if constexpr (std::is_same_v<K, StoreTransitionRequest::Create>) return create(kind);
        if constexpr (std::is_same_v<K, StoreTransitionRequest::AutomaticReload>) return automatic_reload();
        if constexpr (std::is_same_v<K, StoreTransitionRequest::TakeDisk>) return take_disk(kind);
        if constexpr (std::is_same_v<K, StoreTransitionRequest::Departure>) return depart(kind);
      },
      request_.kind);
  if (!done) return std::unexpected(std::move(done.error()));
  result_.outgoing = std::move(outgoing_);
  return std::move(result_);
}

}  // namespace

// The collector is created before the step so that it is in place for the step's file writes, and
// emptied once the run is over. Its warnings go into the result or the failure, so a warning from
// a save is kept even when a later stage fails.
std::expected<StoreTransitionResult, StoreTransitionFailure> execute_store_transition(StoreTransitionRequest request) {
  files::ScopedDurabilityWarnings collector;
  Step step(request);
  auto out = step.run();
  std::vector<std::string> collected = collector.take();
  auto& warnings = out ? out->warnings : out.error().warnings;
  warnings.insert(warnings.end(), std::make_move_iterator(collected.begin()), std::make_move_iterator(collected.end()));
  return out;
}

}  // namespace scrivlane::store
