/*
 * Decides whether a capture is new, repeated, outdated or in conflict, and remembers what came of
 * it. A caller claims a revision, applies the capture if the claim is Fresh, then records the
 * outcome. The claim itself stores nothing and the mutex is free in between, so the DocState lock
 * held around both steps is what keeps two captures from claiming the same revision. Each
 * operation switches to the given key first, so entries of another client run or session never
 * answer.
 */
#include "mutation/capture_revision_state.h"

#include <algorithm>

#include <fmt/format.h>

namespace scrivlane::mutation {

std::string_view capture_status_name(CaptureStatus status) {
  switch (status) {
    case CaptureStatus::Modeled:
      return "modeled";
    case CaptureStatus::Owed:
      return "owed";
    case CaptureStatus::Failed:
      return "failed";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so a compiler can
  // warn about a new one left out.
  return "failed";
}

CaptureRevisionState::CaptureRevisionState(size_t capacity) : PoisonMutex(std::in_place) {
  lock()->capacity = capacity;
}

void reset_capture_ledger(CaptureLedgers& ledgers, const CaptureKey& key) {
  // Returning early matters: every operation comes through here, and clearing on an equal key
  // would forget all earlier captures.
  if (ledgers.key && *ledgers.key == key) return;
  ledgers.key = key;
  ledgers.body.clear();
  ledgers.title.clear();
  ledgers.splits.clear();
}

namespace {

LedgerMap& ledger_of(CaptureLedgers& ledgers, CaptureLedgerKind kind) {
  return kind == CaptureLedgerKind::Title ? ledgers.title : ledgers.body;
}

// Used for an equal revision and digest only. A modeled title carries no data, so the caller has
// to build its reply from the current document.
ClaimOutcome replay_of(const CaptureOutcome& outcome) {
  ClaimOutcome out;
  if (const auto* body = std::get_if<ModeledBody>(&outcome)) {
    out.kind = ClaimOutcome::Kind::ReplayBody;
    out.body = *body;
  } else if (std::holds_alternative<ModeledTitle>(outcome)) {
    out.kind = ClaimOutcome::Kind::ReplayTitle;
  } else {
    out.kind = ClaimOutcome::Kind::ReplayFailure;
    out.error = std::get<CaptureFailed>(outcome).error;
  }
  return out;
}

}  // namespace

std::expected<ClaimOutcome, ipc::V2CommandError> claim_capture_revision(CaptureRevisionState& state,
                                                                        const CaptureKey& key, CaptureLedgerKind ledger,
                                                                        std::string_view section,
                                                                        const base::Sha256Bytes& digest,
                                                                        uint64_t revision) {
  auto guard = state.lock();
  reset_capture_ledger(*guard, key);
  const LedgerMap& map = ledger_of(*guard, ledger);
  if (auto it = map.find(section); it != map.end()) {
    const LedgerEntry& entry = it->second;
    // A known section skips the capacity check, since recording will replace its entry; a full
    // ledger still accepts newer revisions of the sections it holds.
    if (entry.revision < revision) return ClaimOutcome{};
    // With 7 recorded, a late 5 ends here whatever its content: the digest is not compared,
    // because only the newest revision's digest is kept.
    if (entry.revision > revision) {
      if (const auto* failed = std::get_if<CaptureFailed>(&entry.outcome)) {
        return ClaimOutcome{ClaimOutcome::Kind::ReplayFailure, {}, failed->error};
      }
      return ClaimOutcome{ClaimOutcome::Kind::Superseded, {}, std::nullopt};
    }
    if (entry.digest != digest) {
      return std::unexpected(ipc::V2CommandError::with_detail(
          "capture-revision-conflict",
          fmt::format("capture revision {} was reused with a different payload", revision)));
    }
    return replay_of(entry.outcome);
  }
  // Only a section new to this ledger gets here. A section with both a title and a body entry
  // counts twice.
  if (guard->body.size() + guard->title.size() >= guard->capacity) {
    return std::unexpected(ipc::V2CommandError::with_detail("operation-capacity", std::string(kLedgerFullDetail)));
  }
  return ClaimOutcome{};
}

void record_capture_revision(CaptureRevisionState& state, const CaptureKey& key, CaptureLedgerKind ledger,
                             std::string_view section, const base::Sha256Bytes& digest, uint64_t revision,
                             CaptureOutcome outcome) {
  auto guard = state.lock();
  reset_capture_ledger(*guard, key);
  LedgerMap& map = ledger_of(*guard, ledger);
  LedgerEntry entry{revision, digest, std::move(outcome)};
  if (auto it = map.find(section); it != map.end()) {
    // The old revision is not compared, so recording without a prior claim could put an older
    // revision over a newer one.
    it->second = std::move(entry);
  } else {
    map.emplace(std::string(section), std::move(entry));
  }
}

namespace {

// The caller holds the mutex and has switched the key. With revisions 3, 5, 6, 7 listed, retaining
// 8 leaves 5, 6, 7, 8; retaining 5 again leaves 3, 6, 7, 5, with nothing dropped.
void retain_locked(CaptureLedgers& ledgers, std::string_view section, uint64_t revision, SharedSplitRecord record) {
  auto it = ledgers.splits.find(section);
  if (it == ledgers.splits.end()) it = ledgers.splits.emplace(std::string(section), SplitRecordList{}).first;
  SplitRecordList& list = it->second;
  std::erase_if(list, [&](const auto& pair) { return pair.first == revision; });
  list.emplace_back(revision, std::move(record));
  if (list.size() > kSplitRecordsPerSection) list.erase(list.begin());
}

SharedSplitRecord take_locked(CaptureLedgers& ledgers, std::string_view section, uint64_t revision) {
  auto it = ledgers.splits.find(section);
  if (it == ledgers.splits.end()) return nullptr;
  SplitRecordList& list = it->second;
  auto pos = std::find_if(list.begin(), list.end(), [&](const auto& pair) { return pair.first == revision; });
  if (pos == list.end()) return nullptr;
  // Moves the found pair to the end and keeps the order of the others: taking 5 from 3, 5, 6, 7
  // gives 3, 6, 7, 5. The pair stays listed, and the caller gets a shared pointer to its record.
  std::rotate(pos, pos + 1, list.end());
  return list.back().second;
}

}  // namespace

SharedSplitRecord take_split_record(CaptureRevisionState& state, const CaptureKey& key, std::string_view section,
                                    uint64_t revision) {
  auto guard = state.lock();
  reset_capture_ledger(*guard, key);
  return take_locked(*guard, section, revision);
}

void retain_split_record(CaptureRevisionState& state, const CaptureKey& key, std::string_view section,
                         uint64_t revision, SharedSplitRecord record) {
  auto guard = state.lock();
  reset_capture_ledger(*guard, key);
  retain_locked(*guard, section, revision, std::move(record));
}

void carry_split_record(CaptureRevisionState& state, const CaptureKey& key, std::string_view section, uint64_t revision,
                        std::optional<uint64_t> extends) {
  if (!extends) return;
  auto guard = state.lock();
  reset_capture_ledger(*guard, key);
  // Both steps use the locked helpers under one guard, as the public functions would lock the
  // mutex again. Taking first also protects the source pair from being dropped: with 5, 6, 7, 8
  // listed, carrying 5 to 9 gives 6, 7, 8, 5 and then 7, 8, 5, 9.
  if (SharedSplitRecord record = take_locked(*guard, section, *extends)) {
    retain_locked(*guard, section, revision, std::move(record));
  }
}

}  // namespace scrivlane::mutation
