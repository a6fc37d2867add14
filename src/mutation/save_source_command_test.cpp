/*
 * Drives the save and acknowledge commands through a MutationWorld and checks the answers against
 * the file on disk and the state left behind. The conflict tests share one path: edit_model()
 * makes the model dirty, hold_foreign() lets a plain save find and hold a foreign text, and
 * keep_of() turns that observation into evidence for a forced save. The order matters, because a
 * clean document is answered without a save and no conflict would be held.
 */
#include "mutation/save_source_command.h"

#include <gtest/gtest.h>

#include "mutation/testing/mutation_world.h"
#include "platform/fault_plan.h"
#include "store/testing/store_fixture.h"

namespace scrivlane::mutation {
namespace {

using testing::CapturedAnswer;
using testing::json;
using testing::MutationWorld;
using testing::sid;

constexpr std::string_view kForeign = "# Someone else's text\n";

class SaveSourceTest : public ::testing::Test {
 protected:
  CapturedAnswer save(bool force = false, json resolution = nullptr) {
    return w.call("v2_document_mutation_save_source",
                  {{"session", w.world.session()}, {"force", force}, {"conflictResolution", std::move(resolution)}});
  }
  json keep_of(const files::ExternalObservation& observation, std::string decision = "keep") {
    return {{"session", w.world.session()},
            {"conflict", observation.id},
            {"decision", std::move(decision)},
            {"observedHash", observation.observed_hash}};
  }
  // An edit of the model, as typing would leave it: dirty.
  void edit_model(std::string body = "Edited.\n") {
    w.edit([&](store::OpenDocument& doc) {
      doc.model.node(sid('B'))->body = std::move(body);
      doc.dirty = true;
    });
  }
  // A foreign version on disk, found and held by a plain save.
  files::ExternalObservation hold_foreign(std::string_view bytes = kForeign) {
    store::testing::write_foreign_in_place(w.world.source(), bytes);
    CapturedAnswer refused = save();
    EXPECT_EQ(refused.value["code"], "external-change") << refused.value;
    store::OpenDocument doc = w.doc();
    EXPECT_TRUE(doc.conflict_held);
    return doc.held_observation.value_or(files::ExternalObservation{});
  }
  std::string disk() { return testing::read_file(w.world.source()); }

  MutationWorld w;
  // Plain failure text is answered as invalid-target with the text as detail, whereas a fail_rv
  // text such as conflict-held becomes the code itself.
  const json evidence_error = {{"code", "invalid-target"}, {"detail", std::string(kKeepEvidenceRequired)}};
};

TEST_F(SaveSourceTest, ACleanDocumentWritesNothingAndADirtyOneIsSaved) {
  const std::string before = disk();
  // The model now differs from the file but the flag is still unset, so an untouched file shows
  // that saving goes by the flags and not by comparing text.
  w.edit([](store::OpenDocument& doc) { doc.model.node(sid('B'))->body = std::string("Not marked dirty.\n"); });
  CapturedAnswer clean = save();
  EXPECT_TRUE(clean.ok);
  EXPECT_EQ(clean.value, nullptr);
  EXPECT_EQ(disk(), before);

  edit_model();
  CapturedAnswer saved = save();
  EXPECT_TRUE(saved.ok) << saved.value;
  EXPECT_EQ(saved.value, nullptr);
  EXPECT_NE(disk().find("Edited.\n"), std::string::npos);
  EXPECT_FALSE(w.doc().dirty);
}

TEST_F(SaveSourceTest, KeepEvidenceMustBeExact) {
  edit_model();
  const files::ExternalObservation held = hold_foreign();
  json other_session = keep_of(held);
  other_session["session"] = w.world.session() + 1;
  json empty_hash = keep_of(held);
  empty_hash["observedHash"] = "";
  json empty_conflict = keep_of(held);
  empty_conflict["conflict"] = "";
  // Each row lacks or spoils one part of otherwise good evidence, so a check that gets dropped
  // shows up as one named case. The decision is compared exactly: neither a capital nor a trailing
  // blank passes.
  const struct {
    const char* what;
    bool force;
    json resolution;
  } cases[] = {
      {"force without evidence", true, nullptr}, {"evidence without force", false, keep_of(held)},
      {"Keep", true, keep_of(held, "Keep")},     {"keep and a blank", true, keep_of(held, "keep ")},
      {"another session", true, other_session},  {"empty hash", true, empty_hash},
      {"empty conflict", true, empty_conflict},
  };
  for (const auto& c : cases) EXPECT_EQ(save(c.force, c.resolution).value, evidence_error) << c.what;
  // None of the refusals may write or clear the hold; the plain save that follows would otherwise
  // overwrite the foreign text.
  EXPECT_EQ(disk(), kForeign);
  EXPECT_EQ(save().value, (json{{"code", "conflict-held"}}));
  EXPECT_TRUE(w.doc().conflict_held);
}

TEST_F(SaveSourceTest, KeepWhileTheFileShowsTheKeptVersionWrites) {
  edit_model();
  const files::ExternalObservation held = hold_foreign();
  CapturedAnswer kept = save(true, keep_of(held));
  EXPECT_TRUE(kept.ok) << kept.value;
  EXPECT_EQ(kept.value, nullptr);
  EXPECT_NE(disk().find("Edited.\n"), std::string::npos);
  store::OpenDocument doc = w.doc();
  EXPECT_FALSE(doc.dirty || doc.conflict_held || doc.held_observation);
  // A forced keep writes even a clean model; without a conflict it is refused.
  EXPECT_EQ(save(true, keep_of(held)).value, (json{{"code", "conflict-not-held"}}));
}

TEST_F(SaveSourceTest, KeepAfterAnotherForeignChangeIsRefusedAndTheNewestIsHeld) {
  edit_model();
  const files::ExternalObservation first = hold_foreign();
  // The evidence names the first foreign text while the disk now has another one the writer has
  // not seen, so writing would lose it.
  store::testing::write_foreign_in_place(w.world.source(), "# A third text\n");
  EXPECT_EQ(save(true, keep_of(first)).value, (json{{"code", "external-change"}}));
  store::OpenDocument doc = w.doc();
  ASSERT_TRUE(doc.held_observation);
  EXPECT_NE(doc.held_observation->id, first.id);
  EXPECT_EQ(disk(), "# A third text\n");
  // The newest one can be kept.
  EXPECT_TRUE(save(true, keep_of(*doc.held_observation)).ok);
}

TEST_F(SaveSourceTest, KeepAfterTheFileCameBackWritesAndStillRefusesAForeignWriteBeforeTheRename) {
  edit_model();
  const std::string own = disk();
  files::ExternalObservation held = hold_foreign();
  {
    // The file holds this process's version again; a foreign writer strikes once the staging
    // file is written and closed, just before the rename.
    store::testing::write_foreign_in_place(w.world.source(), own);
    platform::ScopedFaultPlan plan;
    // error = 0 lets the close succeed, and times = 1 limits the strike to one firing. The foreign
    // write lands after the staging file is complete, so a check made only at the start would miss
    // it.
    plan.add({.op = platform::FileOp::Close, .path_part = ".tmp~", .error = 0, .times = 1, .on_fire = [&] {
                store::testing::write_foreign_in_place(w.world.source(), "# Struck in between\n");
              }});
    CapturedAnswer refused = save(true, keep_of(held));
    EXPECT_EQ(refused.value["code"], "external-change") << refused.value;
    EXPECT_EQ(disk(), "# Struck in between\n");
    EXPECT_TRUE(w.doc().conflict_held);
  }
  // The evidence is read anew, since the refused save found another foreign text. The fault plan
  // has gone out of scope, so nothing strikes this time.
  held = w.doc().held_observation.value();
  store::testing::write_foreign_in_place(w.world.source(), own);
  CapturedAnswer kept = save(true, keep_of(held));
  EXPECT_TRUE(kept.ok) << kept.value;
  EXPECT_NE(disk().find("Edited.\n"), std::string::npos);
  store::OpenDocument doc = w.doc();
  EXPECT_FALSE(doc.dirty || doc.conflict_held || doc.held_observation);
}

TEST_F(SaveSourceTest, AWriteFailureIsAnsweredWithTheSavesDetail) {
  edit_model();
  platform::ScopedFaultPlan plan;
  plan.fail(platform::FileOp::Rename, ".tmp~", EIO);
  EXPECT_EQ(save().value, (json{{"code", "write-failed"},
                                {"detail", w.world.source() + " at rename: Input/output error (os error 5)"}}));
  // The flag must outlast the failure, or the next plain save would take the document for clean
  // and write nothing.
  EXPECT_TRUE(w.doc().dirty);
}

TEST_F(SaveSourceTest, TheTransitionIsRefusedForTheSaveOnly) {
  // The temporary lock is released at the end of this statement; the command takes the same lock
  // and could not go on if it were still held.
  ASSERT_TRUE(w.world.doc_state->lock()->mark_transition(9));
  EXPECT_EQ(save().value, (json{{"code", "operation-capacity"}}));
}

TEST(AcknowledgeSnapshot, ReleasesAPendingSnapshotAtOrAfterIt) {
  MutationWorld w;
  const uint64_t session = w.world.session();
  auto pend = [&](uint64_t epoch, uint64_t rev) {
    auto snapshot = std::make_shared<store::DocumentSnapshot>();
    snapshot->epoch = epoch;
    snapshot->rev = rev;
    w.delivery->lock()->pending = snapshot;
  };
  auto ack = [&](uint64_t revision) {
    return w.call("v2_document_mutation_ack_snapshot", {{"session", session}, {"revision", revision}});
  };
  CapturedAnswer none = ack(1);
  EXPECT_TRUE(none.ok);
  EXPECT_EQ(none.value, nullptr);

  pend(session, 10);
  // 9 comes before the pending 10, so the snapshot stays. The answer is null whether or not
  // something was released, which is why pending() is checked as well.
  EXPECT_EQ(ack(9).value, nullptr);
  EXPECT_NE(w.delivery->pending(), nullptr);
  EXPECT_EQ(ack(10).value, nullptr);
  EXPECT_EQ(w.delivery->pending(), nullptr);
  pend(session, 10);
  EXPECT_TRUE(ack(11).ok);
  EXPECT_EQ(w.delivery->pending(), nullptr);
  // A snapshot of an earlier session is released whatever its rev.
  pend(session - 1, 1000);
  EXPECT_TRUE(ack(1).ok);
  EXPECT_EQ(w.delivery->pending(), nullptr);
  // During a transition too.
  pend(session, 5);
  // In this state a save is answered operation-capacity, while an acknowledgement still goes
  // through.
  ASSERT_TRUE(w.world.doc_state->lock()->mark_transition(2));
  EXPECT_TRUE(ack(5).ok);
  EXPECT_EQ(w.delivery->pending(), nullptr);
}

}  // namespace
}  // namespace scrivlane::mutation
