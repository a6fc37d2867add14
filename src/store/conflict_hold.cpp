/*
 * Compares the document file with the process's own version and keeps a foreign one in the open
 * record as a held conflict. The reload and resolve checks test the record first and then observe
 * the disk again, since the file may have changed after the conflict was held. A newer foreign
 * version found there replaces the held one, so a refusal leaves the record ready for the next
 * choice.
 */
#include "store/conflict_hold.h"

#include <variant>

#include <fmt/format.h>

#include "files/observation_registry.h"

namespace scrivlane::store {

void hold_conflict(OpenDocument& doc, ExternalObservation observation) {
  doc.conflict_held = true;
  doc.held_observation = std::move(observation);
}

base::Result<std::optional<ExternalObservation>> observe_and_hold_conflict(OpenDocument& doc) {
  auto seen = files::observe_external_version(doc.canonical_path);
  if (!seen) return std::unexpected(std::move(seen.error()));
  auto* foreign = std::get_if<ExternalObservation>(&*seen);
  if (foreign == nullptr) return std::optional<ExternalObservation>();
  // Copied here because the same observation is moved into the result on the next line.
  hold_conflict(doc, *foreign);
  return std::optional<ExternalObservation>(std::move(*foreign));
}

void hold_refused_write_conflict(OpenDocument& doc) {
  (void)files::observe_external_version(doc.canonical_path);
  if (auto last = files::last_observation(doc.canonical_path)) {
    hold_conflict(doc, std::move(*last));
  } else {
    doc.conflict_held = true;
  }
}

base::Result<ExternalObservation> check_automatic_reload(OpenDocument& doc,
                                                         std::optional<DocumentSession> expected_session) {
  // An absent expected session never equals a session number, so it is refused as stale too.
  if (expected_session != doc.session) return base::fail_rv("stale-document");
  if (!doc.conflict_held) return base::fail_rv("conflict-not-held");
  if (doc.dirty) return base::fail("automatic reload requires a clean outgoing model");
  auto held = observe_and_hold_conflict(doc);
  if (!held) return std::unexpected(std::move(held.error()));
  // The disk holds our own version again, so there is nothing foreign to reload; conflict_held
  // stays set.
  if (!*held) return base::fail_rv("external-change");
  return std::move(**held);
}

base::Result<ResolvedChange> resolve_external_change(OpenDocument& doc, std::string_view conflict_id,
                                                     std::string_view observed_hash) {
  if (!doc.conflict_held) return base::fail_rv("conflict-not-held");
  if (!doc.held_observation || doc.held_observation->id != conflict_id ||
      doc.held_observation->observed_hash != observed_hash) {
    return base::fail_rv("external-change");
  }
  auto seen = files::observe_external_version(doc.canonical_path);
  if (!seen) return std::unexpected(std::move(seen.error()));
  if (auto* foreign = std::get_if<ExternalObservation>(&*seen)) {
    hold_conflict(doc, *foreign);
    // For an unreadable file, a matching id and hash are not enough to accept the choice.
    if (observed_hash == "unreadable" || foreign->id != conflict_id || foreign->observed_hash != observed_hash) {
      return base::fail_rv("external-change");
    }
    return ResolvedChange{false, *foreign};
  }
  // The held observation names the foreign version, so our own content gets a new id: sequence 26
  // gives `conflict-observation:000000000000001a`. The record is not changed.
  auto sequence = files::next_observation_sequence();
  if (!sequence) return std::unexpected(std::move(sequence.error()));
  ExternalObservation fresh{fmt::format("conflict-observation:{:016x}", *sequence),
                            std::get<files::OwnVersion>(*seen).observed_hash, *sequence};
  return ResolvedChange{true, std::move(fresh)};
}

}  // namespace scrivlane::store
