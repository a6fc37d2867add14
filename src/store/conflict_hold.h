// Holding a foreign version of the document file as the open document's conflict.
//
// A version of the file this process did not write (files/observation_registry.h) is held in the
// record: conflict-held set and the observation kept as the held one. A held conflict makes the
// save refuse to overwrite the file, is announced to the page by the watcher, and is resolved by
// the page naming it back by id and observedHash (following the disk, or keeping the model).
//
// Needs: the caller holds DocState for the record, or owns it (the transition step). The
// observation registry is locked inside (after DocState in the lock order) and the file is read
// without holding it.
#pragma once

#include <optional>
#include <string_view>

#include "base/error.h"
#include "store/doc_state.h"

namespace scrivlane::store {

// Holds `observation` as the conflict: conflict-held set, the observation replacing any earlier.
void hold_conflict(OpenDocument& doc, ExternalObservation observation);

// Compares the file with this process's version of it: none when the disk holds our own version;
// otherwise the foreign version, now held as the conflict. A registry that cannot answer is its
// error, the record unchanged.
base::Result<std::optional<ExternalObservation>> observe_and_hold_conflict(OpenDocument& doc);

// For a write refused just before its rename because the file no longer held our own version:
// observes the file once more, so that the registry remembers what was found there, and holds the
// path's last foreign observation. Conflict-held is set even when the registry remembers none;
// the held observation then stays as it was.
void hold_refused_write_conflict(OpenDocument& doc);

// The foreign version an automatic reload follows: needs the expected session
// ("rv:stale-document"), a held conflict ("rv:conflict-not-held"), a clean model ("automatic
// reload requires a clean outgoing model") and a foreign version still on disk
// ("rv:external-change"); the newest observation becomes the held one.
base::Result<ExternalObservation> check_automatic_reload(OpenDocument& doc,
                                                         std::optional<DocumentSession> expected_session);

// What a conflict resolution found on disk.
struct ResolvedChange {
  // True: the disk holds this process's version again (save with the rename check only); the
  // observation carries a fresh id and the disk's observedHash. False: the disk still holds
  // exactly the chosen foreign version.
  bool disk_is_own = false;
  ExternalObservation observation;
};

// Validates a conflict resolution naming `conflict_id` and `observed_hash` against the held
// conflict and the disk: "rv:conflict-not-held", or "rv:external-change" when the held conflict,
// or the disk, shows another version (a newer foreign version becomes the held one). A choice of
// "unreadable" always ends in "rv:external-change" while the file stays unreadable.
base::Result<ResolvedChange> resolve_external_change(OpenDocument& doc, std::string_view conflict_id,
                                                     std::string_view observed_hash);

}  // namespace scrivlane::store
