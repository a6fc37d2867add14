/*
 * The tests drive the capture ledgers as a caller would: a claim asks what to do with a section's
 * revision and digest, and a record stores the outcome that later claims are judged against. Split
 * records are kept beside the ledgers in the same state, listed by section and revision and handed
 * out as shared pointers. A fresh state is built for each table row, key or capacity, so no case
 * depends on an earlier one. Passing a different key is itself an action here, because it drops
 * what was stored under the old one.
 */
#include "mutation/capture_revision_state.h"

#include <gtest/gtest.h>

#include "base/sha256.h"
#include "mutation/split_record.h"

namespace scrivlane::mutation {
namespace {

using Kind = ClaimOutcome::Kind;

const CaptureKey kKey{"run-a", 1};
// Digest A is the payload that gets recorded throughout; digest B only appears in claims, as a
// payload that differs from the recorded one.
const base::Sha256Bytes kDigestA = base::sha256("a");
const base::Sha256Bytes kDigestB = base::sha256("b");

// Built anew at each use, so a replayed failure is compared by code and detail with an equal value
// and not with the same object.
ipc::V2CommandError unknown_node() { return ipc::V2CommandError::with_detail("unknown-node", "X"); }

TEST(CaptureRevisionState, ClaimAnswersEachRecordedOutcomeByRevisionAndDigest) {
  struct Case {
    const char* name;
    CaptureLedgerKind ledger;
    CaptureOutcome recorded;
    // The revision and digest of the later claim. What was recorded before it is fixed: revision 5
    // with digest A.
    uint64_t revision;
    base::Sha256Bytes digest;
    std::optional<Kind> kind;  // none: refused
    std::string refusal;
  };
  const ModeledBody body{{"N1", "N2"}, true};
  // Against the recorded revision 5, the digest decides only when the claim is for 5 as well:
  // digest A replays, digest B is refused. A claim for 6 is fresh. A claim for 4 is superseded
  // after a success with either digest, while a claim for 1 after a failure gets that failure
  // again, even with digest B.
  const std::vector<Case> cases = {
      {"higher is fresh", CaptureLedgerKind::Body, body, 6, kDigestB, Kind::Fresh, ""},
      {"lower after modeled is superseded", CaptureLedgerKind::Body, body, 4, kDigestB, Kind::Superseded, ""},
      {"lower after title is superseded", CaptureLedgerKind::Title, ModeledTitle{}, 4, kDigestA, Kind::Superseded, ""},
      {"lower after failure replays it", CaptureLedgerKind::Title, CaptureFailed{unknown_node()}, 1, kDigestB,
       Kind::ReplayFailure, ""},
      {"same replays body", CaptureLedgerKind::Body, body, 5, kDigestA, Kind::ReplayBody, ""},
      {"same replays title", CaptureLedgerKind::Title, ModeledTitle{}, 5, kDigestA, Kind::ReplayTitle, ""},
      {"same replays failure", CaptureLedgerKind::Body, CaptureFailed{unknown_node()}, 5, kDigestA, Kind::ReplayFailure,
       ""},
      {"same revision other digest", CaptureLedgerKind::Title, ModeledTitle{}, 5, kDigestB, std::nullopt,
       R"({"code":"capture-revision-conflict","detail":"capture revision 5 was reused with a different payload"})"},
      {"other digest after failure", CaptureLedgerKind::Body, CaptureFailed{unknown_node()}, 5, kDigestB, std::nullopt,
       R"({"code":"capture-revision-conflict","detail":"capture revision 5 was reused with a different payload"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureRevisionState state;
    // Recording needs no claim before it; the outcome goes straight into the ledger that the row
    // names.
    record_capture_revision(state, kKey, c.ledger, "S", kDigestA, 5, c.recorded);
    auto claim = claim_capture_revision(state, kKey, c.ledger, "S", c.digest, c.revision);
    // A refused claim holds no value, so its error is checked and the rest of the loop body, which
    // reads through the claim, must be skipped.
    if (!c.kind) {
      ASSERT_FALSE(claim.has_value());
      EXPECT_EQ(ipc::command_error_json_text(claim.error()), c.refusal);
      continue;
    }
    ASSERT_TRUE(claim.has_value());
    EXPECT_EQ(claim->kind, *c.kind);
    // The claim carries the recorded outcome only for the matching kind, so body and error are
    // each compared under their own condition.
    if (*c.kind == Kind::ReplayBody) {
      EXPECT_EQ(claim->body, body);
    }
    if (*c.kind == Kind::ReplayFailure) {
      EXPECT_EQ(claim->error, unknown_node());
    }
    // The other ledger knows nothing of the section.
    const CaptureLedgerKind other =
        c.ledger == CaptureLedgerKind::Body ? CaptureLedgerKind::Title : CaptureLedgerKind::Body;
    // Same section, revision and digest, with only the ledger changed: an answer other than fresh
    // would mean that the two ledgers share entries.
    auto elsewhere = claim_capture_revision(state, kKey, other, "S", c.digest, c.revision);
    ASSERT_TRUE(elsewhere.has_value());
    EXPECT_EQ(elsewhere->kind, Kind::Fresh);
  }
}

TEST(CaptureRevisionState, AnotherClientRunOrSessionEmptiesLedgersAndSplitRecords) {
  // Each key differs from kKey in one part: the run, the number, or just the letter case of the
  // run, so "run-A" has to count as another run.
  for (const CaptureKey& other : {CaptureKey{"run-b", 1}, CaptureKey{"run-a", 2}, CaptureKey{"run-A", 1}}) {
    CaptureRevisionState state;
    record_capture_revision(state, kKey, CaptureLedgerKind::Title, "S", kDigestA, 5, ModeledTitle{});
    record_capture_revision(state, kKey, CaptureLedgerKind::Body, "S", kDigestA, 5, ModeledBody{});
    retain_split_record(state, kKey, "S", 5, std::make_shared<const SplitRecord>());
    // The same key keeps everything.
    EXPECT_NE(take_split_record(state, kKey, "S", 5), nullptr);
    EXPECT_EQ(claim_capture_revision(state, kKey, CaptureLedgerKind::Title, "S", kDigestA, 5)->kind, Kind::ReplayTitle);

    // The claim alone switches the key; nothing is recorded under the new one. Revision 1 is below
    // the recorded 5, so an entry that survived would answer superseded, and fresh proves that it
    // is gone.
    EXPECT_EQ(claim_capture_revision(state, other, CaptureLedgerKind::Title, "S", kDigestA, 1)->kind, Kind::Fresh);
    // Taken after the last call on the state and held to the end of the loop body, so the key and
    // the three containers are read under one lock.
    auto guard = state.lock();
    EXPECT_EQ(guard->key, other);
    EXPECT_TRUE(guard->title.empty());
    EXPECT_TRUE(guard->body.empty());
    EXPECT_TRUE(guard->splits.empty());
  }
}

TEST(CaptureRevisionState, CapacityCountsBothLedgersAndLetsRecordedSectionsGoOn) {
  // The small capacity makes the limit easy to follow; the second run repeats the same steps at
  // the real one.
  for (size_t capacity : {size_t{3}, kCaptureLedgerCapacity}) {
    SCOPED_TRACE(capacity);
    CaptureRevisionState state(capacity);
    // Title entries alone fill it.
    for (size_t i = 0; i + 1 < capacity; ++i) {
      // Fills all places but one: with capacity 3 the sections T0 and T1 are recorded and one
      // place is left.
      record_capture_revision(state, kKey, CaptureLedgerKind::Title, "T" + std::to_string(i), kDigestA, 1,
                              ModeledTitle{});
    }
    // The last free place still admits a new section. The record that follows takes it, which
    // brings both ledgers together to exactly the capacity.
    EXPECT_EQ(claim_capture_revision(state, kKey, CaptureLedgerKind::Body, "B", kDigestA, 1)->kind, Kind::Fresh);
    record_capture_revision(state, kKey, CaptureLedgerKind::Body, "B", kDigestA, 1, ModeledBody{});
    // The body ledger holds a single entry here, yet it refuses a new section just as the title
    // ledger does, because the limit applies to the sum of both.
    for (CaptureLedgerKind ledger : {CaptureLedgerKind::Body, CaptureLedgerKind::Title}) {
      auto refused = claim_capture_revision(state, kKey, ledger, "new", kDigestA, 1);
      ASSERT_FALSE(refused.has_value());
      EXPECT_EQ(refused.error(),
                ipc::V2CommandError::with_detail("operation-capacity", std::string(kLedgerFullDetail)));
    }
    // Recorded sections still move on, and replays still answer.
    EXPECT_EQ(claim_capture_revision(state, kKey, CaptureLedgerKind::Body, "B", kDigestB, 2)->kind, Kind::Fresh);
    EXPECT_EQ(claim_capture_revision(state, kKey, CaptureLedgerKind::Title, "T0", kDigestA, 1)->kind,
              Kind::ReplayTitle);
    // A new key starts empty.
    EXPECT_EQ(claim_capture_revision(state, CaptureKey{"run-b", 1}, CaptureLedgerKind::Body, "new", kDigestA, 1)->kind,
              Kind::Fresh);
  }
}

TEST(CaptureRevisionState, SplitRecordsKeepFourPairsLeastRecentlyUsedFirst) {
  CaptureRevisionState state;
  // One object is listed under several revisions, and the checks compare pointers, so they prove
  // that the very same record comes back and not an equal copy.
  auto shared = std::make_shared<const SplitRecord>();
  for (uint64_t revision = 1; revision <= 4; ++revision) retain_split_record(state, kKey, "S", revision, shared);
  // Taking revision 1 makes it the most recently used; the fifth pair then drops revision 2.
  EXPECT_EQ(take_split_record(state, kKey, "S", 1), shared);
  // From least to most recently used the order is now 2, 3, 4, 1, so adding 5 pushes out 2.
  retain_split_record(state, kKey, "S", 5, std::make_shared<const SplitRecord>());
  EXPECT_EQ(take_split_record(state, kKey, "S", 2), nullptr);
  EXPECT_EQ(take_split_record(state, kKey, "S", 1), shared);
  // Carrying lists the same record under another revision; the limit counts pairs.
  carry_split_record(state, kKey, "S", 9, 1);
  // Before the carry the order was 3, 4, 5, 1. Listing 9 made a fifth pair, so 3 had to go
  // although no new record was created.
  EXPECT_EQ(take_split_record(state, kKey, "S", 9), shared);
  EXPECT_EQ(take_split_record(state, kKey, "S", 3), nullptr);  // dropped by the carry
  // With no source revision, or with one that is not listed such as 42, a carry adds nothing, and
  // later takes of 10 and 11 find null.
  carry_split_record(state, kKey, "S", 10, std::nullopt);
  carry_split_record(state, kKey, "S", 11, 42);
  EXPECT_EQ(take_split_record(state, kKey, "S", 10), nullptr);
  EXPECT_EQ(take_split_record(state, kKey, "S", 11), nullptr);
  // Retaining under a listed revision replaces that pair.
  auto other = std::make_shared<const SplitRecord>();
  retain_split_record(state, kKey, "S", 9, other);
  EXPECT_EQ(take_split_record(state, kKey, "S", 9), other);
  // Four pairs are left, so neither the empty carries nor the replacement under 9 changed the
  // count.
  EXPECT_EQ(state.lock()->splits.at("S").size(), 4u);
}

}  // namespace
}  // namespace scrivlane::mutation
