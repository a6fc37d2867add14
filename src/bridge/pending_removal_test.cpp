/*
 * Checks giving up a ticket from end to end, against a real ledger file and the process-wide
 * registry. Since that registry outlives each test, the fixture clears its own ledger's entry at
 * the end.
 */
#include "bridge/pending_removal.h"

#include <gtest/gtest.h>

#include "bridge/process_run_id.h"
#include "platform/fault_plan.h"
#include "platform/testing/temp_dir.h"

namespace scrivlane::bridge {
namespace {

using platform::testing::read_text;
using platform::testing::TempDir;

// The line carries this process's run id, because that id and the ticket together form the key
// that a forget removes.
std::string own_line(std::string_view ticket) {
  return "{\"run\":\"" + process_run_id() + "\",\"ticket\":\"" + std::string(ticket) + "\"}\n";
}

class ForgetPendingInjectTest : public ::testing::Test {
 protected:
  // Runs before `dir_` is destroyed, so the path is still valid. It drops keys that a failed
  // removal may have left in the shared registry.
  ~ForgetPendingInjectTest() override { take_pending_removal(*PendingRemovalRegistry::global().lock(), ledger()); }
  std::string ledger() const { return dir_ / "pending-injects.jsonl"; }
  const InjectKeySet* recorded() { return pending_removal_set(*PendingRemovalRegistry::global().lock(), ledger()); }

  TempDir dir_;
};

TEST_F(ForgetPendingInjectTest, WithoutALedgerPathNothingChanges) {
  dir_.write("pending-injects.jsonl", own_line("a"));
  const size_t before = PendingRemovalRegistry::global().lock()->sets.size();
  forget_pending_inject(std::nullopt, "a");
  EXPECT_EQ(read_text(ledger()), own_line("a"));
  EXPECT_EQ(PendingRemovalRegistry::global().lock()->sets.size(), before);
}

TEST_F(ForgetPendingInjectTest, AFailedRemovalKeepsTheKeyUntilTheNextSuccess) {
  // Same ticket as the first line but another run, so it must survive both forgets.
  const std::string other = "{\"run\":\"1-1\",\"ticket\":\"a\"}\n";
  dir_.write("pending-injects.jsonl", own_line("a") + other + own_line("b") + own_line("c"));
  {
    platform::ScopedFaultPlan plan;
    plan.fail(platform::FileOp::Rename, "jsonl.tmp", EIO);
    forget_pending_inject(ledger(), "a");
  }
  EXPECT_EQ(read_text(ledger()), own_line("a") + other + own_line("b") + own_line("c"));
  ASSERT_NE(recorded(), nullptr);
  EXPECT_TRUE(inject_key_set_contains(*recorded(), {process_run_id(), "a"}));

  // The next forget removes both lines (only this run's) and clears the entry.
  forget_pending_inject(ledger(), "b");
  EXPECT_EQ(read_text(ledger()), other + own_line("c"));
  EXPECT_EQ(recorded(), nullptr);
}

}  // namespace
}  // namespace scrivlane::bridge
