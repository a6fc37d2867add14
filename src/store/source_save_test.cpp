/*
 * Runs save_source against real files in a temporary folder and checks what is left on disk, in
 * the document's flags and in the observation registry. The fixture opens a sample document and
 * edits its model, so a test starts with a dirty record whose text differs from the file. Tests
 * then retitle a link target, change or delete the file from outside, or make a file operation
 * fail before saving.
 */
#include "store/source_save.h"

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "document/node_marker.h"
#include "document/renderer.h"
#include "files/observation_registry.h"
#include "files/staged_write.h"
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
using testing::staging_files;
using ::testing::StartsWith;
using testing::TempDir;

constexpr std::string_view kOne = "01HZZZZZZZZZZZZZZZZZZZZZ0B";

// The edit goes straight into the model, so dirty is set by hand and the revision stays at the 1
// that later tests expect. edited_ is rendered after that edit; it equals the saved bytes as long
// as the save refreshes no link label.
class SourceSaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_ / "Book.md";
    doc_ = open_on_disk(path_, sample_document_text());
    // An edit of the first section, as a verb leaves it: new model, dirty.
    doc_.model.node(kOne)->body = "Edited, see [Two](rv://01HZZZZZZZZZZZZZZZZZZZZZ0C).\n";
    doc_.dirty = true;
    edited_ = document::render_document_text(doc_.model);
  }

  TempDir dir_;
  std::string path_;
  OpenDocument doc_;
  std::string edited_;
};

TEST_F(SourceSaveTest, WritesTheRenderedTextAndClearsTheFlags) {
  doc_.needs_save = true;
  doc_.recovery_checkpoint = RecoveryCheckpoint{};
  doc_.held_observation = files::ExternalObservation{"conflict-observation:0000000000000009", "missing", 9};
  ASSERT_TRUE(save_source(doc_, SaveWitness::CheckFirst()).has_value());
  EXPECT_EQ(read_text(path_), edited_);
  EXPECT_FALSE(doc_.dirty || doc_.needs_save);
  EXPECT_FALSE(doc_.recovery_checkpoint.has_value());
  EXPECT_FALSE(doc_.held_observation.has_value());
  EXPECT_EQ(doc_.revision, 1u);  // labels already matched their targets
  EXPECT_THAT(staging_files(dir_.path()), IsEmpty());

  // Our own write is never taken for a foreign one: the next save goes through too.
  auto seen = files::observe_external_version(path_);
  ASSERT_TRUE(seen.has_value());
  EXPECT_TRUE(std::holds_alternative<files::OwnVersion>(*seen));
  // The first save cleared dirty and this edit does not set it, so the save goes ahead on the call
  // alone.
  doc_.model.node(kOne)->body = "Again.\n";
  EXPECT_TRUE(save_source(doc_, SaveWitness::CheckFirst()).has_value());
}

TEST_F(SourceSaveTest, StaleLinkLabelIsRefreshedAndRaisesTheRevision) {
  doc_.model.node("01HZZZZZZZZZZZZZZZZZZZZZ0C")->title = "Two [x]";
  document::write_node_marker(*doc_.model.node("01HZZZZZZZZZZZZZZZZZZZZZ0C"));
  ASSERT_TRUE(save_source(doc_, SaveWitness::CheckFirst()).has_value());
  // The brackets of the title are escaped inside the label, so the first plain ] still closes the
  // link text.
  EXPECT_THAT(read_text(path_), HasSubstr("[Two \\[x\\]](rv://01HZZZZZZZZZZZZZZZZZZZZZ0C)"));
  EXPECT_EQ(doc_.revision, 2u);
}

TEST_F(SourceSaveTest, RefreshAtTheLastRevisionIsRefusedAndPutBack) {
  doc_.model.node("01HZZZZZZZZZZZZZZZZZZZZZ0C")->title = "Renamed";
  // Copied after the retitling, so it has the new title and the old label. Equality below shows
  // that the label refresh was undone and the title kept.
  document::Document before = doc_.model;
  doc_.revision = base::kMaxSafeInteger;
  auto saved = save_source(doc_, SaveWitness::CheckFirst());
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().text(), "model revision exhausted");
  EXPECT_EQ(doc_.model, before);
  EXPECT_EQ(read_text(path_), sample_document_text());
  EXPECT_TRUE(doc_.dirty);
}

// The refusal comes before the disk check answers: a foreign file there uses up no observation
// and leaves the registry as it was.
TEST_F(SourceSaveTest, ExhaustedRevisionAnswersBeforeTheDiskCheck) {
  doc_.model.node("01HZZZZZZZZZZZZZZZZZZZZZ0C")->title = "Renamed";
  doc_.revision = base::kMaxSafeInteger;
  testing::write_foreign_in_place(path_, "# Theirs\n");
  // Asking for a sequence number uses one up. If this call gives 7, the next gives 8 when nothing
  // came between; an observation made by the save would push it to 9.
  auto sequence_before = files::next_observation_sequence();
  ASSERT_TRUE(sequence_before.has_value());
  auto saved = save_source(doc_, SaveWitness::CheckFirst());
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().text(), "model revision exhausted");
  EXPECT_FALSE(files::last_observation(path_).has_value());
  EXPECT_EQ(files::next_observation_sequence(), *sequence_before + 1);
  EXPECT_FALSE(doc_.conflict_held);
  EXPECT_FALSE(doc_.held_observation.has_value());
  EXPECT_EQ(read_text(path_), "# Theirs\n");
}

TEST_F(SourceSaveTest, ForeignVersionIsHeldAndNeverOverwritten) {
  struct Case {
    const char* name;
    void (*change)(const std::string&, std::string_view);
  } cases[] = {{"rewritten in place", testing::write_foreign_in_place},
               {"replaced by rename", testing::write_foreign_by_rename}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OpenDocument doc = open_on_disk(path_, sample_document_text());
    doc.dirty = true;
    const std::string foreign = std::string("# Theirs ") + c.name + "\n";
    c.change(path_, foreign);
    // The second witness runs on the same record, which by then has the hold set by the first; the
    // file is still foreign, so the save must be refused again.
    for (SaveWitness witness : {SaveWitness::CheckFirst(), SaveWitness::AtRename()}) {
      auto saved = save_source(doc, witness);
      ASSERT_FALSE(saved.has_value());
      EXPECT_EQ(saved.error().text(), "rv:external-change");
      EXPECT_EQ(read_text(path_), foreign);
      EXPECT_TRUE(doc.conflict_held);
      ASSERT_TRUE(doc.held_observation.has_value());
      EXPECT_EQ(doc.held_observation->observed_hash, base::sha256_text(foreign));
      EXPECT_TRUE(doc.dirty);
      EXPECT_THAT(staging_files(dir_.path()), IsEmpty());
    }
  }
}

TEST_F(SourceSaveTest, DeletedFileIsAForeignVersionForCheckFirst) {
  std::filesystem::remove(path_);
  auto saved = save_source(doc_, SaveWitness::CheckFirst());
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().text(), "rv:external-change");
  EXPECT_EQ(doc_.held_observation->observed_hash, "missing");
  EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(SourceSaveTest, ExpectWritesOverExactlyTheKeptForeignVersion) {
  std::filesystem::remove(path_);
  doc_.conflict_held = true;
  // The file is gone, so its observed hash is "missing" and no "sha256:" text can equal it.
  auto mismatch = save_source(doc_, SaveWitness::Expect("sha256:" + std::string(64, '0')));
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error().text(), "rv:external-change");
  EXPECT_FALSE(std::filesystem::exists(path_));

  // The refused attempt left the edit in the model, so the same record can be saved again with the
  // right hash; this creates the file anew.
  ASSERT_TRUE(save_source(doc_, SaveWitness::Expect("missing")).has_value());
  EXPECT_EQ(read_text(path_), edited_);
  EXPECT_FALSE(doc_.conflict_held);
  EXPECT_FALSE(doc_.held_observation.has_value());
}

TEST_F(SourceSaveTest, CheckFirstKeepsAnExplicitConflictHold) {
  doc_.conflict_held = true;
  // The digits of the id are the last field in hex: 170 is 10 * 16 + 10, so aa.
  doc_.held_observation = files::ExternalObservation{"conflict-observation:00000000000000aa", "missing", 170};
  ASSERT_TRUE(save_source(doc_, SaveWitness::CheckFirst()).has_value());
  EXPECT_TRUE(doc_.conflict_held);
  EXPECT_FALSE(doc_.held_observation.has_value());
}

// A failure at any phase up to and including the rename leaves file and flags as they were.
TEST_F(SourceSaveTest, FailedPhaseLeavesFileAndFlagsAlone) {
  struct Case {
    FileOp op;
    std::string path_part;
    std::string phase;
  } cases[] = {
      {FileOp::Open, ".tmp~", "temp-allocation"},
      {FileOp::Write, ".tmp~", "write"},
      {FileOp::Fsync, ".tmp~", "temp-file-fsync"},
      {FileOp::Rename, ".tmp~", "rename"},
  };
  // One record serves all four cases, since a failed save must leave it ready for the next try:
  // dirty, at revision 1 and with the file unchanged.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.phase);
    // Scoped to one pass, so the fault of this case is gone before the next one starts.
    platform::ScopedFaultPlan plan;
    // EIO is errno 5, the number in the expected text.
    plan.fail(c.op, c.path_part, EIO);
    auto saved = save_source(doc_, SaveWitness::CheckFirst());
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().text(),
              "rv:write-failed " + path_ + " at " + c.phase + ": Input/output error (os error 5)");
    EXPECT_EQ(read_text(path_), sample_document_text());
    EXPECT_TRUE(doc_.dirty);
    EXPECT_FALSE(doc_.conflict_held);
    EXPECT_EQ(doc_.revision, 1u);
    EXPECT_THAT(staging_files(dir_.path()), IsEmpty());
  }
  // Nothing was left in flight: the unchanged file is still our own version.
  auto seen = files::observe_external_version(path_);
  ASSERT_TRUE(seen.has_value());
  EXPECT_TRUE(std::holds_alternative<files::OwnVersion>(*seen));
}

TEST_F(SourceSaveTest, FailedFolderFlushCommitsWithOneWarning) {
  files::ScopedDurabilityWarnings warnings;
  platform::ScopedFaultPlan plan;
  plan.fail(FileOp::FsyncDir, "", EIO);
  ASSERT_TRUE(save_source(doc_, SaveWitness::CheckFirst()).has_value());
  EXPECT_EQ(read_text(path_), edited_);
  // The rename has already put the new text in place, so the document counts as saved.
  EXPECT_FALSE(doc_.dirty);
  ASSERT_EQ(warnings.warnings().size(), 1u);
  EXPECT_EQ(warnings.warnings()[0], path_ +
                                        " committed at rename but parent-directory-fsync failed: "
                                        "Input/output error (os error 5)");
}

}  // namespace
}  // namespace scrivlane::store
