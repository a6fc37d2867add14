/*
 * The tests run the flush against an EffectWorld with a real ledger file, a clock fixed at kNow
 * and a process probe that reports every process as ended. They compare three things after a
 * flush: the document text, the ledger file and the keys left in the global pending-removal
 * registry. Faults planned on file operations make a removal fail or open another document in the
 * middle of a sweep.
 */
#include "lifecycle/orphan_inject_flush.h"

#include <cerrno>
#include <filesystem>

#include <gtest/gtest.h>

#include "base/time.h"
#include "bridge/pending_inject_orphan.h"
#include "bridge/process_run_id.h"
#include "lifecycle/testing/effect_world.h"
#include "platform/fault_plan.h"

namespace scrivlane::lifecycle {
namespace {

using platform::testing::read_text;
using testing::EffectWorld;

constexpr int64_t kNow = 1'800'000'000'000;

// Builds a line of the running process, so its age decides whether it is an orphan. `extra` is
// merged last and would replace a default member of the same name.
nlohmann::json own_line(std::string ticket, int64_t age_ms, nlohmann::json extra = nlohmann::json::object()) {
  nlohmann::json l = {{"run", bridge::process_run_id()}, {"ticket", std::move(ticket)}, {"ts", kNow - age_ms}};
  l.update(extra);
  return l;
}

// The search resumes one character after a hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class OrphanFlushTest : public ::testing::Test {
 protected:
  OrphanFlushTest() {
    // Every process a line names has ended.
    previous_probe_ = bridge::set_process_probe_for_testing([](pid_t) { return ESRCH; });
  }
  // The probe is global to the process, so the previous one is put back for tests that run later.
  ~OrphanFlushTest() override { bridge::set_process_probe_for_testing(std::move(previous_probe_)); }

  void write_ledger(const std::vector<nlohmann::json>& lines) {
    std::string text;
    for (const auto& l : lines) text += l.dump() + "\n";
    w_.dir.write("app/pending-injects.jsonl", text);
  }
  // Admits a fresh attempt on each call, so calling it twice stands for two separate runs of the
  // effect on the current document.
  EffectApplication flush() {
    const EffectDocument d = w_.current;
    return apply_orphan_inject_flush(w_.shell, w_.events, {d},
                                     w_.admit(EffectKind::OrphanInjectFlush, EffectTargetValue::of_session(d.session)));
  }
  EffectApplication completed() const {
    return EffectApplication::completed(EffectTargetValue::of_session(w_.current.session));
  }
  std::string document_text() const { return read_text(w_.current.source_path); }
  size_t snapshot_events() const {
    size_t n = 0;
    for (const auto& e : w_.events->events()) n += e.name == store::kSnapshotChangedEvent;
    return n;
  }

  EffectWorld w_;
  base::ManualClock clock_{kNow};
  // Declared after `clock_`, which it refers to, and therefore destroyed before it.
  base::ScopedClock fixed_{clock_};
  bridge::ProcessProbe previous_probe_;
};

// Four lines cover the cases: 30 s old in this run (kept), 61 s old in this run, a fresh line of
// another, ended run, and an old line without text.
TEST_F(OrphanFlushTest, CapturesOrphansIntoTheInboxAndRemovesTheirLines) {
  const nlohmann::json young = own_line("young", 30'000, {{"text", "still placing"}});
  write_ledger({
      young,
      own_line("old", 61'000, {{"text", "Why now\nbecause"}, {"kind", "question"}}),
      {{"run", "4321-99"},
       {"ticket", "ended"},
       {"ts", kNow},
       {"text", "from an ended run"},
       {"source", "dictated-self"}},
      own_line("empty", 70'000),
  });
  EXPECT_EQ(flush(), completed());
  const std::string text = document_text();
  EXPECT_NE(text.find("收集箱"), std::string::npos);
  EXPECT_NE(text.find("\xEF\xBC\x9FWhy now"), std::string::npos) << text;  // U+FF1F before the title
  EXPECT_NE(text.find("from an ended run"), std::string::npos);
  EXPECT_EQ(text.find("still placing"), std::string::npos);
  // Three lines are handled but only two have text, and a line without text queues no snapshot.
  EXPECT_EQ(snapshot_events(), 2u);
  EXPECT_EQ(read_text(w_.ledger()), young.dump() + "\n");
  EXPECT_EQ(bridge::pending_removal_set(*bridge::PendingRemovalRegistry::global().lock(), w_.ledger()), nullptr);

  // Once its claim is older than 60 s the last line goes too, and the ledger with it.
  clock_.advance(31'000);
  EXPECT_EQ(flush(), completed());
  EXPECT_NE(document_text().find("still placing"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(w_.ledger()));
}

// A missing file and an empty one both read as no lines. The sweep still takes the file lock,
// which is why the lock file appears.
TEST_F(OrphanFlushTest, AnEmptyOrMissingLedgerCompletesAndCreatesNoLedger) {
  EXPECT_EQ(flush(), completed());
  EXPECT_FALSE(std::filesystem::exists(w_.ledger()));
  EXPECT_TRUE(std::filesystem::exists(w_.app_dir() + "/pending-injects.lock"));
  w_.dir.write("app/pending-injects.jsonl", "");
  EXPECT_EQ(flush(), completed());
  EXPECT_EQ(snapshot_events(), 0u);
}

// Without a ledger path the flush fails before reading a line, so neither the document nor the
// snapshots change.
TEST_F(OrphanFlushTest, AnUnresolvableApplicationFolderFailsCapturingNothing) {
  write_ledger({own_line("old", 61'000, {{"text", "lost?"}})});
  const std::string before = document_text();
  auto previous = platform::set_app_folder_resolver_for_testing(
      []() -> base::Result<std::string> { return base::fail("unknown path"); });
  EXPECT_EQ(flush(), EffectApplication::failed());
  // Restored before the remaining checks, because the resolver is global.
  platform::set_app_folder_resolver_for_testing(std::move(previous));
  EXPECT_EQ(document_text(), before);
  EXPECT_EQ(snapshot_events(), 0u);
}

// The capture happens before the rewrite, so a failed rewrite leaves the text both in the document
// and in the ledger. Only the recorded key then prevents a second capture.
TEST_F(OrphanFlushTest, AFailedRewriteKeepsTheKeysSoTheNextFlushRemovesThemWithoutASecondCapture) {
  const nlohmann::json young = own_line("young", 1'000, {{"text", "young"}});
  write_ledger({young, own_line("old", 61'000, {{"text", "captured once"}})});
  {
    platform::ScopedFaultPlan plan;
    // Fails the rename of the temporary file, the step that would put the shortened ledger in
    // place.
    plan.fail(platform::FileOp::Rename, "pending-injects.jsonl.tmp", EIO);
    EXPECT_EQ(flush(), EffectApplication::failed());
  }
  EXPECT_EQ(count_of(document_text(), "captured once"), 1u);
  EXPECT_EQ(count_of(read_text(w_.ledger()), "captured once"), 1u);  // still in the file

  // The plan went out of scope, so the retry at the start of this flush succeeds, and the
  // following read finds only the young line.
  EXPECT_EQ(flush(), completed());
  EXPECT_EQ(count_of(document_text(), "captured once"), 1u);
  EXPECT_EQ(read_text(w_.ledger()), young.dump() + "\n");
  EXPECT_EQ(bridge::pending_removal_set(*bridge::PendingRemovalRegistry::global().lock(), w_.ledger()), nullptr);
}

// The replacement falls between the first document check and the first capture, so the check made
// before each capture has to catch it.
TEST_F(OrphanFlushTest, ADocumentOpenedMeanwhileGetsNoneOfTheOrphansAndTheyStay) {
  const std::string content = own_line("a", 61'000, {{"text", "first"}}).dump() + "\n" +
                              own_line("b", 61'000, {{"text", "second"}}).dump() + "\n";
  w_.dir.write("app/pending-injects.jsonl", content);
  const EffectDocument d = w_.current;
  EffectDocument other;
  platform::ScopedFaultPlan plan;
  // With error 0 the entry serves as a hook on the ledger read: it opens the other document once,
  // at a point where the flush does not hold DocState.
  plan.add({.op = platform::FileOp::Read, .path_part = "pending-injects.jsonl", .error = 0, .times = 1, .on_fire = [&] {
              other = w_.open("Other.md");
            }});
  const EffectApplication result = apply_orphan_inject_flush(
      w_.shell, w_.events, {d}, w_.admit(EffectKind::OrphanInjectFlush, EffectTargetValue::of_session(d.session)));
  ASSERT_NE(other.session, 0u);
  // The refused captures did set a first error, yet the result names the new session because the
  // final document check comes first.
  EXPECT_EQ(result, EffectApplication::completed(EffectTargetValue::of_session(other.session)));
  EXPECT_EQ(read_text(w_.ledger()), content);
  EXPECT_EQ(read_text(other.source_path).find("first"), std::string::npos);
  EXPECT_EQ(bridge::pending_removal_set(*bridge::PendingRemovalRegistry::global().lock(), w_.ledger()), nullptr);
}

// A held conflict refuses the capture of the line with text. The blank line needs no capture, so
// it is handled and removed although the flush as a whole fails.
TEST_F(OrphanFlushTest, ARefusedCaptureFailsAndLeavesItsLineWhileOthersAreHandled) {
  write_ledger({own_line("held", 61'000, {{"text", "refused"}}), own_line("blank", 61'000, {{"text", ""}})});
  w_.doc_state->lock()->open()->conflict_held = true;
  EXPECT_EQ(flush(), EffectApplication::failed());
  EXPECT_EQ(read_text(w_.ledger()), own_line("held", 61'000, {{"text", "refused"}}).dump() + "\n");

  // A stale attempt changes nothing; other documents and none are reported as such.
  w_.doc_state->lock()->open()->conflict_held = false;
  auto stale = w_.admit(EffectKind::OrphanInjectFlush, EffectTargetValue::of_session(w_.current.session));
  w_.supersede(stale);
  // The document still matches here, so it is the superseded attempt alone that gives not_run,
  // before the ledger is touched.
  EXPECT_EQ(apply_orphan_inject_flush(w_.shell, w_.events, {w_.current}, stale), EffectApplication::not_run());
  EXPECT_TRUE(std::filesystem::exists(w_.ledger()));
  w_.close();
  EXPECT_EQ(flush(), EffectApplication::completed(EffectTargetValue::none()));
  EXPECT_TRUE(std::filesystem::exists(w_.ledger()));
}

}  // namespace
}  // namespace scrivlane::lifecycle
