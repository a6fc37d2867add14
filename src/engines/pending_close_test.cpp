/*
 * Checks flushing, clearing and detaching of a pending close on a discussion in a temporary
 * directory, with a fixed clock so that the closing time is known. The tests put a request with a
 * chosen token straight into the close slot, then look at the slot, the gate, the record or the
 * written file. A fault plan makes the write fail, and poison() prepares the lock failures.
 */
#include "engines/pending_close.h"

#include <gtest/gtest.h>

#include "base/time.h"
#include "engines/testing/sleeping_engines.h"
#include "platform/fault_plan.h"
#include "platform/testing/temp_dir.h"

namespace scrivlane::engines {
namespace {

using engines::testing::poison;
using platform::testing::read_text;
using platform::testing::TempDir;

class PendingCloses : public ::testing::Test {
 protected:
  PendingCloses() {
    discussions::record::DiscussionFile record;
    record.id = "p";
    record.anchor = "A";
    record.mode = "chat";
    record.state = "open";
    // An open record with an old closing time lets the rollback test tell a restored value from
    // one merely emptied.
    record.closed_at = "2025-12-31T00:00:00Z";
    live_ = std::make_shared<LiveDiscussion>(dir_ / "Book.rv/discussions/p.json", dir_ / "Book.md", record);
  }
  void request(uint64_t token) { *live_->close.lock() = PendingClose{"distilled", std::nullopt, token}; }
  std::optional<PendingClose> pending() { return *live_->close.lock(); }

  TempDir dir_;
  base::ManualClock clock_{1767225600000};  // 2026-01-01T00:00:00Z
  // Must follow clock_, from which it is built: members are initialised in the order of
  // declaration.
  base::ScopedClock scoped_clock_{clock_};
  std::shared_ptr<LiveDiscussion> live_;
  StreamGate gate_;
};

TEST_F(PendingCloses, FlushAppliesOnlyTheCloseOfItsGeneration) {
  request(7);
  // Token 8 does not match the request's 7, which counts as success with nothing done.
  ASSERT_TRUE(flush_pending_close(*live_, 8, gate_));
  EXPECT_EQ(pending()->owner_token, 7u);
  EXPECT_FALSE(*gate_.closed.lock());
  EXPECT_EQ(live_->record.lock()->state, "open");

  ASSERT_TRUE(flush_pending_close(*live_, 7, gate_));
  EXPECT_FALSE(pending());
  EXPECT_TRUE(*gate_.closed.lock());
  auto written = discussions::record::DiscussionFile::from_json_slice(read_text(live_->path));
  ASSERT_TRUE(written);
  EXPECT_EQ(written->state, "distilled");
  EXPECT_EQ(written->closed_at, "2026-01-01T00:00:00Z");
}

TEST_F(PendingCloses, AFailedPersistPutsEverythingBackButTheGate) {
  request(7);
  bool recorded = false;
  platform::ScopedFaultPlan plan;
  // The failing rename reaches the caller as "write-failed".
  plan.fail(platform::FileOp::Rename);
  auto failed = flush_pending_close(*live_, 7, gate_, [&] { recorded = true; });
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().has_code("write-failed"));
  EXPECT_TRUE(recorded);
  EXPECT_EQ(pending(), (PendingClose{"distilled", std::nullopt, 7}));
  EXPECT_TRUE(*gate_.closed.lock());
  EXPECT_EQ(live_->record.lock()->state, "open");
  EXPECT_EQ(live_->record.lock()->closed_at, "2025-12-31T00:00:00Z");
}

TEST_F(PendingCloses, PoisonedLocksAnswerTheirTexts) {
  request(7);
  poison(live_->record);
  EXPECT_EQ(apply_close_outcome(*live_, "discarded").error().text(), "discussion lock poisoned");
  live_->record.clear_poison();
  poison(live_->close);
  EXPECT_EQ(flush_pending_close(*live_, 7, gate_).error().text(), "discussion close lock poisoned");
  EXPECT_FALSE(detach_pending_close(*live_, true, 7));
  clear_pending_close(*live_, 7);
  live_->close.clear_poison();
  // Token 7 matched, yet the poisoned lock kept clear_pending_close from dropping the request.
  EXPECT_TRUE(pending());
  poison(gate_.closed);
  EXPECT_EQ(flush_pending_close(*live_, 7, gate_).error().text(), "discussion stream gate poisoned");
  // The gate is checked first, so the request was not yet taken out of its slot.
  EXPECT_TRUE(pending());
}

TEST_F(PendingCloses, ClearAndDetachMatchTheGeneration) {
  EXPECT_FALSE(detach_pending_close(*live_, true, 7));  // nothing pending
  request(7);
  clear_pending_close(*live_, 8);
  EXPECT_TRUE(pending());
  EXPECT_FALSE(detach_pending_close(*live_, true, 8));
  // The token is right, but without `has_token` it is not compared.
  EXPECT_FALSE(detach_pending_close(*live_, false, 7));
  EXPECT_TRUE(detach_pending_close(*live_, true, 7));
  EXPECT_EQ(pending()->owner_token, kDetachedOwnerToken);
  EXPECT_TRUE(detach_pending_close(*live_, false, 0));  // already detached, whatever the token
  // The detached token is matched like any other value, so a detached request can still be
  // cleared.
  clear_pending_close(*live_, kDetachedOwnerToken);
  EXPECT_FALSE(pending());
}

}  // namespace
}  // namespace scrivlane::engines
