// The capture revision ledger: which capture of each section this page has already seen.
//
// The page numbers the title and body captures of each section and may send one again (a lost
// reply, a reload) or out of order. The ledger keeps, for the current (client run, session) key,
// the newest revision seen per section and what came of it, so that a repeat is answered with the
// recorded outcome instead of being applied twice, an older capture never overwrites a newer one,
// and a revision reused for other content is refused. Beside the two ledgers it keeps the split
// records of body captures (split_record.h), at most kSplitRecordsPerSection per section.
//
// Lock order: DocState, then the mutex of CaptureRevisionState, which every operation here takes
// for its own work only and never holds while taking another lock. A poisoned mutex is used all
// the same: every operation leaves the contents consistent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "base/poison_mutex.h"
#include "base/sha256.h"
#include "document/model.h"
#include "ipc/command_error.h"

namespace scrivlane::mutation {

// The most entries the title and body ledgers of one key hold together.
inline constexpr size_t kCaptureLedgerCapacity = 65536;
// The most (revision, split record) pairs kept per section.
inline constexpr size_t kSplitRecordsPerSection = 4;

inline constexpr std::string_view kLedgerFullDetail =
    "capture revision ledger has reached its per-client/session key capacity";

// The client run and document session a ledger belongs to.
struct CaptureKey {
  std::string client_run;
  uint64_t session = 0;
  friend bool operator==(const CaptureKey&, const CaptureKey&) = default;
};

enum class CaptureLedgerKind { Title, Body };

// The status of a capture reply; its wire codes are 0, 1 and 2. No capture answers Owed.
enum class CaptureStatus { Modeled = 0, Owed = 1, Failed = 2 };
std::string_view capture_status_name(CaptureStatus status);  // "modeled", "owed", "failed"

// Outcomes a ledger entry records.
struct ModeledBody {
  std::vector<std::string> new_ids;
  bool structure_changed = false;
  friend bool operator==(const ModeledBody&, const ModeledBody&) = default;
};
struct ModeledTitle {
  friend bool operator==(const ModeledTitle&, const ModeledTitle&) = default;
};
struct CaptureFailed {
  ipc::V2CommandError error;
  friend bool operator==(const CaptureFailed&, const CaptureFailed&) = default;
};
using CaptureOutcome = std::variant<ModeledBody, ModeledTitle, CaptureFailed>;

struct LedgerEntry {
  uint64_t revision = 0;
  base::Sha256Bytes digest{};
  CaptureOutcome outcome;
};

// What a claim answers when it does not refuse.
struct ClaimOutcome {
  enum class Kind {
    Fresh,          // apply the capture, then record it
    Superseded,     // a newer revision of the section was recorded as modeled
    ReplayBody,     // this revision and digest were recorded as a modeled body (`body`)
    ReplayTitle,    // this revision and digest were recorded as a modeled title
    ReplayFailure,  // this revision and digest, or a newer revision, were recorded as failed (`error`)
  };
  Kind kind = Kind::Fresh;
  ModeledBody body;
  std::optional<ipc::V2CommandError> error;
};

struct SplitRecord;
// Split records are immutable once built and shared: one record listed under several revisions
// is one value.
using SharedSplitRecord = std::shared_ptr<const SplitRecord>;

using LedgerMap = std::unordered_map<std::string, LedgerEntry, document::StringHash, std::equal_to<>>;
// Per section: (capture revision, record) pairs, least recently used first.
using SplitRecordList = std::vector<std::pair<uint64_t, SharedSplitRecord>>;
using SplitRecordMap = std::unordered_map<std::string, SplitRecordList, document::StringHash, std::equal_to<>>;

// What the mutex of CaptureRevisionState guards.
struct CaptureLedgers {
  std::optional<CaptureKey> key;
  LedgerMap body;
  LedgerMap title;
  SplitRecordMap splits;
  size_t capacity = kCaptureLedgerCapacity;
};

// The managed state: created empty, with no key, holding at most `capacity` ledger entries.
class CaptureRevisionState : public base::PoisonMutex<CaptureLedgers> {
 public:
  explicit CaptureRevisionState(size_t capacity = kCaptureLedgerCapacity);
};

// Switches `ledgers` to `key`: without a key, or with another one (the client run compared byte
// for byte, or another session), takes `key` and empties both ledgers and the split records
// (keeping their allocations). An equal key changes nothing.
void reset_capture_ledger(CaptureLedgers& ledgers, const CaptureKey& key);

// Under the state's mutex: switches to `key`, then answers for `revision` of `section` in the
// chosen ledger:
//   recorded revision lower: Fresh;
//   recorded revision higher: ReplayFailure with the recorded error when it failed, else Superseded;
//   equal revision, other digest: refuses "capture-revision-conflict" with detail "capture revision
//     {revision} was reused with a different payload";
//   equal revision and digest: the recorded outcome replayed;
//   nothing recorded: refuses "operation-capacity" (kLedgerFullDetail) when both ledgers together
//     hold the capacity or more, else Fresh.
std::expected<ClaimOutcome, ipc::V2CommandError> claim_capture_revision(CaptureRevisionState& state,
                                                                        const CaptureKey& key, CaptureLedgerKind ledger,
                                                                        std::string_view section,
                                                                        const base::Sha256Bytes& digest,
                                                                        uint64_t revision);

// Under the state's mutex: switches to `key` and stores {revision, digest, outcome} for `section`
// in the chosen ledger, replacing any entry. No capacity check (the claim made it).
void record_capture_revision(CaptureRevisionState& state, const CaptureKey& key, CaptureLedgerKind ledger,
                             std::string_view section, const base::Sha256Bytes& digest, uint64_t revision,
                             CaptureOutcome outcome);

// Split-record operations; each takes the mutex and first switches to `key`.
// The record kept for `section` under `revision`, moved to the most recently used end; none if absent.
SharedSplitRecord take_split_record(CaptureRevisionState& state, const CaptureKey& key, std::string_view section,
                                    uint64_t revision);
// Lists `record` under (section, revision): any pair with that revision is removed, the pair is
// appended, and the least recently used pair is dropped beyond kSplitRecordsPerSection.
void retain_split_record(CaptureRevisionState& state, const CaptureKey& key, std::string_view section,
                         uint64_t revision, SharedSplitRecord record);
// With `extends`: the record under (section, extends), if any, is listed under `revision` too.
void carry_split_record(CaptureRevisionState& state, const CaptureKey& key, std::string_view section, uint64_t revision,
                        std::optional<uint64_t> extends);

}  // namespace scrivlane::mutation
