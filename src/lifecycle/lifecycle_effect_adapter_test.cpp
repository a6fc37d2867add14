/*
 * Tests the journal append and the discussion teardown against an EffectWorld, calling the journal
 * effect both directly and through the adapter's dispatch. The journal tests share a fixture that
 * pins the clock, so a written line can be compared byte for byte. The discussion test takes one
 * session through its stages in order: no registry, not sealed, sealed with a pane still pending,
 * and settled.
 */
#include "lifecycle/lifecycle_effect_adapter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "base/time.h"
#include "discussions/pane_registry.h"
#include "engines/discuss_state.h"
#include "files/sidecar.h"
#include "lifecycle/effect_adapter_factory.h"
#include "lifecycle/testing/effect_world.h"

namespace scrivlane::lifecycle {
namespace {

using platform::testing::read_text;
using testing::EffectWorld;

// The expected journal lines spell this number out as their ts, so the two must change together.
constexpr int64_t kFixedMs = 1767225600123;

class JournalFlushTest : public ::testing::Test {
 protected:
  std::string journal() const { return *files::sidecar_dir(w_.current.source_path) + "/journal.jsonl"; }
  JournalFlushPayload payload(JournalPhase phase) const { return {w_.current, {"run-x", 7}, phase}; }
  // Uses the same path and session that apply_journal_flush puts into the value it reports on
  // completion.
  EffectAttemptContext admit() {
    return w_.admit(EffectKind::JournalFlush, EffectTargetValue::of_path(w_.current.document_ref, w_.current.session));
  }

  EffectWorld w_;
  // Must stay declared before fixed_, which is built from it and, by the reverse order of
  // destruction, goes away first.
  base::ManualClock clock_{kFixedMs};
  base::ScopedClock fixed_{clock_};
};

TEST_F(JournalFlushTest, WritesOneLineOfThePhaseForTheOperation) {
  const auto own = EffectTargetValue::of_path(w_.current.document_ref, w_.current.session);
  EXPECT_EQ(apply_journal_flush(payload(JournalPhase::Reload), admit()), EffectApplication::completed(own));
  // Comparing the whole file also shows that nothing else was written. The keys stand in
  // alphabetical order because nlohmann::json sorts object keys by default, not because of the
  // order in which the event is built.
  EXPECT_EQ(read_text(journal()),
            "{\"ev\":\"reload\",\"node\":\"root\",\"operation\":{\"clientRun\":\"run-x\",\"sequence\":7},"
            "\"postEffect\":true,\"ts\":1767225600123}\n");
  // Through the adapter's dispatch, appended after it.
  auto adapter = make_lifecycle_effect_adapter(w_.shell, w_.events);
  EXPECT_EQ(adapter->apply_lifecycle_effect({payload(JournalPhase::Close)}, admit()),
            EffectApplication::completed(own));
  // Only the end is compared, since the reload line from the first call still stands before it.
  EXPECT_TRUE(
      read_text(journal()).ends_with("{\"ev\":\"close\",\"node\":\"root\",\"operation\":{\"clientRun\":"
                                     "\"run-x\",\"sequence\":7},\"postEffect\":true,\"ts\":1767225600123}\n"));
}

TEST_F(JournalFlushTest, AnUnissuedReferenceFailsAndAStaleAttemptDoesNotRunBothWritingNothing) {
  JournalFlushPayload unissued = payload(JournalPhase::Open);
  // Only the payload's reference is changed. The registry lookup misses and returns Failed before
  // the admissibility check is reached.
  unissued.document.document_ref = w_.root + "/Never-issued.md";
  EXPECT_EQ(apply_journal_flush(unissued, admit()), EffectApplication::failed());

  auto stale = admit();
  w_.supersede(stale);
  EXPECT_EQ(apply_journal_flush(payload(JournalPhase::Open), stale), EffectApplication::not_run());
  // A stopped record and a superseded generation are not current either.
  auto stopped = admit();
  // The guard is a temporary that ends with this statement, so the runtime's state is unlocked
  // again when the effect asks about the attempt.
  w_.runtime->state().lock()->records[stopped.key].stopped = true;
  EXPECT_EQ(apply_journal_flush(payload(JournalPhase::Open), stopped), EffectApplication::not_run());
  auto superseded = admit();
  // Changes the attempt's own copy and leaves the runtime's record alone, the reverse of the
  // stopped case above.
  superseded.generation = 2;
  EXPECT_EQ(apply_journal_flush(payload(JournalPhase::Open), superseded), EffectApplication::not_run());
  // One check at the end covers all four attempts, because a line written by any of them would
  // have created the file.
  EXPECT_FALSE(std::filesystem::exists(journal()));
}

TEST_F(JournalFlushTest, AJournalThatIsALinkAFifoOrASecondHardLinkFailsTheEffectUntouched) {
  const std::string sidecar = *files::sidecar_dir(w_.current.source_path);
  // Neither the link calls nor mkfifo create parent directories, so the sidecar directory has to
  // exist first.
  std::filesystem::create_directories(sidecar);
  const std::string elsewhere = w_.root + "/elsewhere.jsonl";
  // `make` puts an unusual file at the journal's path; `check` runs after the effect and shows
  // that it is still there, with its content where it has any.
  struct Case {
    std::string name;
    std::function<void()> make;
    std::function<void()> check;
  };
  const std::vector<Case> cases = {
      {"symbolic link",
       [&] {
         w_.dir.write("elsewhere.jsonl", "{\"ev\":\"x\"}\n");
         std::filesystem::create_symlink(elsewhere, journal());
       },
       [&] {
         EXPECT_TRUE(std::filesystem::is_symlink(journal()));
         EXPECT_EQ(read_text(elsewhere), "{\"ev\":\"x\"}\n");
       }},
      {"fifo", [&] { ASSERT_EQ(::mkfifo(journal().c_str(), 0600), 0); },
       [&] { EXPECT_TRUE(std::filesystem::is_fifo(journal())); }},
      {"second hard link",
       [&] {
         w_.dir.write("elsewhere.jsonl", "{\"ev\":\"x\"}\n");
         std::filesystem::create_hard_link(elsewhere, journal());
       },
       [&] {
         EXPECT_EQ(read_text(journal()), "{\"ev\":\"x\"}\n");
         // A count of 2 shows that the journal's name still belongs to the same file; a
         // replacement put in its place would have a count of 1.
         EXPECT_EQ(std::filesystem::hard_link_count(journal()), 2u);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share both paths, so leftovers of the previous round are cleared. Removing a
    // missing path is no error, and removing a symbolic link leaves its target.
    std::filesystem::remove(journal());
    std::filesystem::remove(elsewhere);
    c.make();
    EXPECT_EQ(apply_journal_flush(payload(JournalPhase::Open), admit()), EffectApplication::failed());
    c.check();
  }
}

}  // namespace
}  // namespace scrivlane::lifecycle

namespace scrivlane::lifecycle {
namespace {

TEST(DiscussionEffects, SealingRetiresBoundPanesKeepsPendingOnesAndTeardownNeedsASealedSession) {
  testing::EffectWorld w;
  auto adapter = make_lifecycle_effect_adapter(w.shell, w.events);
  const EffectDocument d = w.current;
  // Without a pane registry sealing does nothing and the teardown fails.
  adapter->apply_lifecycle_effect_discussions(d);
  const auto own = EffectTargetValue::of_session(d.session);
  EXPECT_EQ(
      adapter->apply_lifecycle_effect({DiscussionTeardownPayload{d}}, w.admit(EffectKind::DiscussionTeardown, own)),
      EffectApplication::failed());

  auto registry = std::make_shared<discussions::DiscussionPaneRegistry>();
  w.shell.states().manage(registry);
  // Managed before the next teardown attempt, so that its failure comes from the unsealed session
  // and not from a missing DiscussState.
  w.shell.states().manage(std::make_shared<engines::DiscussState>());
  auto pending = std::make_shared<discussions::PaneEntry>();
  auto bound = std::make_shared<discussions::PaneEntry>(
      discussions::PaneState{discussions::PaneStateKind::Bound, "disc-1", std::nullopt});
  registry->swap_lease({"run-a", 1, d.session}, pending);
  registry->swap_lease({"run-a", 2, d.session}, bound);

  // Not sealed yet: the teardown touches nothing.
  EXPECT_EQ(
      adapter->apply_lifecycle_effect({DiscussionTeardownPayload{d}}, w.admit(EffectKind::DiscussionTeardown, own)),
      EffectApplication::failed());
  // The second round seals a session that is already stale and expects the same state, so sealing
  // may be repeated.
  for (int round = 0; round < 2; ++round) {
    adapter->apply_lifecycle_effect_discussions(d);
    EXPECT_TRUE(registry->is_session_stale(d.session));
    EXPECT_EQ(pending->state.lock()->kind, discussions::PaneStateKind::Pending);
    // The pending pane keeps its state but is already marked as closing.
    EXPECT_TRUE(pending->operations.lock()->closing);
    EXPECT_EQ(bound->state.lock()->kind, discussions::PaneStateKind::Retired);
  }
  // The pending pane settles; the teardown then retires it and completes.
  pending->state.lock()->kind = discussions::PaneStateKind::Bound;
  // The pane was set to Bound by hand because the teardown waits without a time limit; with the
  // pane still pending this call would hang.
  EXPECT_EQ(
      adapter->apply_lifecycle_effect({DiscussionTeardownPayload{d}}, w.admit(EffectKind::DiscussionTeardown, own)),
      EffectApplication::completed(own));
  EXPECT_EQ(pending->state.lock()->kind, discussions::PaneStateKind::Retired);
}

}  // namespace
}  // namespace scrivlane::lifecycle
