#include "store/store_transition.h"

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "document/node_marker.h"
#include "document/renderer.h"
#include "files/observation_registry.h"
#include "platform/fault_plan.h"
#include "store/testing/store_fixture.h"

namespace scrivlane::store {
namespace {

using platform::FileOp;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::open_on_disk;
using testing::read_text;
using testing::sample_document_text;
using ::testing::StartsWith;
using testing::TempDir;
using Request = StoreTransitionRequest;
using Stage = TransitionStage;

class StoreTransitionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_path_ = std::filesystem::canonical(dir_.path()).string();
    path_ = dir_path_ + "/Book.md";
    outgoing_ = open_on_disk(path_, sample_document_text());
  }
  // A request from the open outgoing record, expecting its session.
  Request from_open(decltype(Request::kind) kind) {
    Request r;
    r.kind = std::move(kind);
    r.slot = DocumentSlot(outgoing_);
    r.expected_session = outgoing_.session;
    return r;
  }
  Request from_empty(decltype(Request::kind) kind) {
    Request r;
    r.kind = std::move(kind);
    return r;
  }
  void make_dirty() {
    outgoing_.model.node("01HZZZZZZZZZZZZZZZZZZZZZ0B")->body = "Unsaved, see [Two](rv://01HZZZZZZZZZZZZZZZZZZZZZ0C).\n";
    outgoing_.dirty = true;
  }
  static void expect_failure(const std::expected<StoreTransitionResult, StoreTransitionFailure>& out,
                             std::string_view text, Stage stage) {
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().text, text);
    EXPECT_EQ(out.error().stage, stage);
  }

  TempDir dir_;
  std::string dir_path_, path_;
  OpenDocument outgoing_;
};

TEST_F(StoreTransitionTest, OpenLoadsACleanFileWithoutWriting) {
  const std::string other = dir_path_ + "/Other.md";
  std::ofstream(other) << sample_document_text();
  platform::ScopedFaultPlan plan;
  auto out = execute_store_transition(from_open(Request::Open{other}));
  ASSERT_TRUE(out.has_value()) << out.error().text;
  EXPECT_EQ(out->action, TransitionAction::Open);
  EXPECT_EQ(out->evidence.kind, OutgoingEvidence::Kind::Preserved);
  EXPECT_EQ(out->evidence.receipt, document_text_digest(outgoing_));
  EXPECT_EQ(out->outgoing_identity, (DocumentIdentity{path_, path_, outgoing_.session}));
  const OpenDocument* doc = out->successor.open();
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(doc->session, outgoing_.session + 1);
  EXPECT_EQ(doc->revision, 1u);
  EXPECT_FALSE(doc->dirty || doc->needs_save || doc->conflict_held);
  EXPECT_EQ(doc->root_title, "Other");
  EXPECT_EQ(plan.calls(FileOp::Rename), 0u);
  ASSERT_TRUE(out->successor_snapshot.has_value());
  EXPECT_EQ(out->successor_snapshot->epoch, doc->session);
  EXPECT_EQ(out->successor_snapshot->document_ref, other);
}

TEST_F(StoreTransitionTest, OpenWritesMissingMarkersBackAtOnce) {
  const std::string other = dir_path_ + "/Plain.md";
  std::ofstream(other) << "# Plain\n\nText\n";
  {
    platform::ScopedFaultPlan plan;
    plan.fail(FileOp::Rename, "Plain.md.", EIO);
    auto failed = execute_store_transition(from_empty(Request::Open{other}));
    ASSERT_FALSE(failed.has_value());
    EXPECT_THAT(failed.error().text, StartsWith("rv:write-failed " + other + " at rename: "));
    EXPECT_EQ(failed.error().stage, Stage::PrepareIncoming);
  }
  auto out = execute_store_transition(from_empty(Request::Open{other}));
  ASSERT_TRUE(out.has_value()) << out.error().text;
  EXPECT_THAT(read_text(other), StartsWith("# Plain <!-- rv:"));
  EXPECT_FALSE(out->successor.open()->dirty);
  EXPECT_EQ(out->evidence.kind, OutgoingEvidence::Kind::NothingOpen);
}

TEST_F(StoreTransitionTest, OpenOfAMissingFileFailsAfterTheOutgoingDocumentWasSaved) {
  make_dirty();
  const std::string missing = dir_path_ + "/missing.md";
  auto out = execute_store_transition(from_open(Request::Open{missing}));
  expect_failure(out, "cannot read " + missing + ": No such file or directory (os error 2)", Stage::PrepareIncoming);
  ASSERT_TRUE(out.error().outgoing.has_value());
  EXPECT_FALSE(out.error().outgoing->dirty);
  EXPECT_THAT(read_text(path_), HasSubstr("Unsaved, see"));
}

TEST_F(StoreTransitionTest, ExpectedSessionMustNameTheOpenDocument) {
  Request wrong = from_open(Request::Departure{DepartureKind::Close});
  wrong.expected_session = outgoing_.session + 100;
  expect_failure(execute_store_transition(std::move(wrong)), "rv:stale-document", Stage::Validate);
  Request named = from_empty(Request::Departure{DepartureKind::Close});
  named.expected_session = 3;
  expect_failure(execute_store_transition(std::move(named)), "rv:stale-document", Stage::Validate);
  Request held = from_empty(Request::Departure{DepartureKind::Exit});
  held.held_materials = {{"m", "n", {}, {}}};
  expect_failure(execute_store_transition(std::move(held)), "rv:stale-document", Stage::PrepareOutgoing);
}

TEST_F(StoreTransitionTest, CreateGivesAFileNameWithoutExtensionMd) {
  struct Case {
    std::string given, written;
  } cases[] = {{"notes", "notes.md"}, {".hidden", ".hidden.md"}, {"a.txt", "a.txt"}};
  for (const auto& c : cases) {
    auto out = execute_store_transition(from_empty(Request::Create{dir_path_ + "/" + c.given}));
    ASSERT_TRUE(out.has_value()) << out.error().text;
    const std::string written = dir_path_ + "/" + c.written;
    EXPECT_EQ(out->successor.open()->canonical_path, written);
    std::string stem = c.written.substr(0, c.written == ".hidden.md" ? 7 : c.written.find('.'));
    EXPECT_THAT(read_text(written), StartsWith("# " + stem + " <!-- rv:"));
    EXPECT_FALSE(out->successor.open()->dirty);
  }
}

TEST_F(StoreTransitionTest, CreateOverTheOpenPathNeedsTheReplacePolicy) {
  expect_failure(execute_store_transition(from_open(Request::Create{path_, false})),
                 "create policy does not match the current source identity", Stage::Validate);
  expect_failure(execute_store_transition(from_empty(Request::Create{path_, true})),
                 "create policy does not match the current source identity", Stage::Validate);
  Request held = from_open(Request::Create{path_, true});
  held.held_materials = {{"m", "n", {}, {}}};
  expect_failure(execute_store_transition(std::move(held)),
                 "replace-current-path cannot discard recoverable material debt", Stage::PrepareOutgoing);

  make_dirty();
  auto out = execute_store_transition(from_open(Request::Create{path_, true}));
  ASSERT_TRUE(out.has_value()) << out.error().text;
  EXPECT_EQ(out->evidence.kind, OutgoingEvidence::Kind::AuthorizedDiscard);
  EXPECT_THAT(read_text(path_), StartsWith("# Book <!-- rv:"));
  EXPECT_THAT(read_text(path_), ::testing::Not(HasSubstr("Unsaved")));
}

TEST_F(StoreTransitionTest, DepartureSaveFailures) {
  // The one save failure without "rv:" is wrapped with the reason and the path.
  make_dirty();
  document::Node* two = outgoing_.model.node("01HZZZZZZZZZZZZZZZZZZZZZ0C");
  two->title = "Renamed";
  document::write_node_marker(*two);
  outgoing_.revision = base::kMaxSafeInteger;
  expect_failure(execute_store_transition(from_open(Request::Departure{DepartureKind::Close})),
                 "cannot close this document until " + path_ + " is saved: model revision exhausted",
                 Stage::PrepareOutgoing);

  outgoing_.revision = 1;
  platform::ScopedFaultPlan plan;
  plan.fail(FileOp::Rename, "Book.md.", EIO);
  auto out = execute_store_transition(from_open(Request::Departure{DepartureKind::Exit}));
  ASSERT_FALSE(out.has_value());
  EXPECT_THAT(out.error().text, StartsWith("rv:write-failed " + path_ + " at rename: "));
}

TEST_F(StoreTransitionTest, ClosingACleanDocumentChangedOnDiskHoldsTheConflict) {
  testing::write_foreign_in_place(path_, "# Theirs\n");
  auto out = execute_store_transition(from_open(Request::Departure{DepartureKind::Close}));
  expect_failure(out, "rv:external-change", Stage::PrepareOutgoing);
  ASSERT_TRUE(out.error().outgoing.has_value());
  EXPECT_TRUE(out.error().outgoing->conflict_held);
  EXPECT_EQ(out.error().outgoing->held_observation->observed_hash, base::sha256_text("# Theirs\n"));
}

TEST_F(StoreTransitionTest, ClosingAConflictedDocumentKeepsItInABundle) {
  make_dirty();
  testing::write_foreign_in_place(path_, "# Theirs\n");
  outgoing_.conflict_held = true;
  Request r = from_open(Request::Departure{DepartureKind::Close});
  r.held_materials = {{"b", "2", {}, {}}, {"a", "1", {}, {}}};
  auto out = execute_store_transition(std::move(r));
  ASSERT_TRUE(out.has_value()) << out.error().text;
  EXPECT_EQ(out->action, TransitionAction::Close);
  EXPECT_TRUE(out->successor.is_empty());
  ASSERT_TRUE(out->evidence.checkpoint.has_value());
  EXPECT_EQ(out->evidence.checkpoint->materials[0].id, "a");  // sorted
  EXPECT_THAT(read_text(out->evidence.checkpoint->document_path), HasSubstr("Unsaved, see"));
  EXPECT_EQ(read_text(path_), "# Theirs\n");
}

TEST_F(StoreTransitionTest, AutomaticReloadFollowsTheForeignVersion) {
  testing::write_foreign_in_place(path_, "# Theirs <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0A -->\n");
  auto seen = files::observe_external_version(path_);
  outgoing_.conflict_held = true;
  outgoing_.held_observation = std::get<ExternalObservation>(*seen);

  outgoing_.dirty = true;
  expect_failure(execute_store_transition(from_open(Request::AutomaticReload{})),
                 "automatic reload requires a clean outgoing model", Stage::Validate);
  outgoing_.dirty = false;
  auto out = execute_store_transition(from_open(Request::AutomaticReload{}));
  ASSERT_TRUE(out.has_value()) << out.error().text;
  EXPECT_EQ(out->action, TransitionAction::Reload);
  EXPECT_EQ(out->evidence.kind, OutgoingEvidence::Kind::FollowedDisk);
  EXPECT_EQ(out->successor.open()->revision, 1u);
  EXPECT_GT(out->successor.open()->session, outgoing_.session);
  EXPECT_EQ(out->successor.open()->model.node("01HZZZZZZZZZZZZZZZZZZZZZ0A")->title, "Theirs");

  outgoing_.conflict_held = false;
  expect_failure(execute_store_transition(from_open(Request::AutomaticReload{})), "rv:conflict-not-held",
                 Stage::Validate);
}

TEST_F(StoreTransitionTest, TakeDiskKeepsTheConflictedVersionAndRefusesANewerChange) {
  make_dirty();
  testing::write_foreign_in_place(path_, "# First <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0A -->\n");
  ExternalObservation first = std::get<ExternalObservation>(*files::observe_external_version(path_));
  outgoing_.conflict_held = true;
  outgoing_.held_observation = first;

  testing::write_foreign_in_place(path_, "# Second <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0A -->\n");
  auto stale = execute_store_transition(from_open(Request::TakeDisk{first.id, first.observed_hash}));
  expect_failure(stale, "rv:external-change", Stage::Validate);
  const ExternalObservation second = *stale.error().outgoing->held_observation;
  EXPECT_NE(second.id, first.id);

  outgoing_.held_observation = second;
  auto out = execute_store_transition(from_open(Request::TakeDisk{second.id, second.observed_hash}));
  ASSERT_TRUE(out.has_value()) << out.error().text;
  EXPECT_EQ(out->successor.open()->model.node("01HZZZZZZZZZZZZZZZZZZZZZ0A")->title, "Second");
  ASSERT_TRUE(out->evidence.checkpoint.has_value());
  EXPECT_THAT(read_text(out->evidence.checkpoint->document_path), HasSubstr("Unsaved, see"));
  EXPECT_THAT(out->warnings, IsEmpty());
}

TEST_F(StoreTransitionTest, DurabilityWarningsOfTheStepAreCollected) {
  platform::ScopedFaultPlan plan;
  plan.fail(FileOp::FsyncDir, "", EIO);
  auto out = execute_store_transition(from_empty(Request::Create{dir_path_ + "/warned"}));
  ASSERT_TRUE(out.has_value()) << out.error().text;
  ASSERT_EQ(out->warnings.size(), 2u);  // the new file, then its markers written back
  EXPECT_THAT(out->warnings[0], StartsWith(dir_path_ + "/warned.md committed at rename but parent-directory-fsync"));
}

TEST_F(StoreTransitionTest, ReconcilePutsTheOutgoingRecordBack) {
  DocState state;
  state.lock()->set_open(outgoing_);
  auto copy = state.lock()->mark_transition(9);
  ASSERT_TRUE(copy.has_value() && copy->has_value());
  const TransitionLease expected{path_, 9, outgoing_.session};

  OpenDocument changed = **copy;
  changed.conflict_held = true;
  ASSERT_TRUE(reconcile_aborted_preparation(state, expected, changed).has_value());
  ASSERT_NE(state.lock()->open(), nullptr);
  EXPECT_TRUE(state.lock()->open()->conflict_held);

  // Another document handed back: refused, but the slot is editable again.
  ASSERT_TRUE(state.lock()->mark_transition(10).has_value());
  OpenDocument other = changed;
  other.session += 1000;
  auto crossed = reconcile_aborted_preparation(state, {path_, 10, outgoing_.session}, other);
  ASSERT_FALSE(crossed.has_value());
  EXPECT_EQ(crossed.error().text(), "aborted transition preparation crossed the model-replacement boundary");
  ASSERT_NE(state.lock()->open(), nullptr);
  EXPECT_EQ(state.lock()->open()->session, outgoing_.session);

  // A mark of another transition: the expectation fails and that mark stays.
  ASSERT_TRUE(state.lock()->mark_transition(11).has_value());
  auto stale = reconcile_aborted_preparation(state, {path_, 12, outgoing_.session}, changed);
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error().text(), "could not reconcile aborted outgoing preparation: rv:stale-document");
  EXPECT_NE(state.lock()->transition(), nullptr);
}

}  // namespace
}  // namespace scrivlane::store
