/*
 * Drives emergency_save and the recovery bundle functions against real files in a temporary
 * directory, then checks the step report, the bytes on disk and the document's flags. The fixture
 * puts the sample document on disk and changes one node's body only in memory, so the file and
 * `unsaved_` differ and a test can tell which text was written. hold_foreign_conflict switches a
 * test to the conflict path, ScopedFaultPlan makes chosen file operations fail, and expect_bundle
 * reads a bundle back. `report_` keeps its steps across repeated runs within one test.
 */
#include "store/emergency_save.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/sha256.h"
#include "document/renderer.h"
#include "platform/fault_plan.h"
#include "store/recovery_bundle.h"
#include "store/testing/store_fixture.h"

namespace scrivlane::store {
namespace {

using platform::FileOp;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::open_on_disk;
using testing::read_text;
using testing::sample_document_text;
using ::testing::StartsWith;
using testing::TempDir;

constexpr auto kRescue = EmergencyStep::RescueHeldMaterials;
constexpr auto kSave = EmergencyStep::CoreModelSave;
// The node whose body SetUp changes.
constexpr std::string_view kOne = "01HZZZZZZZZZZZZZZZZZZZZZ0B";

// A missing folder counts as empty, so a test can assert that nothing was written where no folder
// was made. The result is sorted because directory iteration has no fixed order and expect_bundle
// picks names by index.
std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> out;
  if (!std::filesystem::exists(folder)) return out;
  for (const auto& e : std::filesystem::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// If stat fails, the zeroed struct gives mode 0, which matches none of the expected modes.
mode_t mode_of(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

class EmergencySaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_ / "Book.md";
    discarded_ = dir_ / "Book.rv/discarded";
    rescue_ = dir_ / "app/rescued";
    OpenDocument doc = open_on_disk(path_, sample_document_text());
    doc.model.node(kOne)->body = "Unsaved words.\n";
    // The body was changed directly on the node, so the flag has to be set by hand.
    doc.dirty = true;
    // Rendered before `doc` is moved into the state; this is the text that a save or a bundle has
    // to preserve.
    unsaved_ = document::render_document_text(doc.model);
    state_.lock()->set_open(std::move(doc));
  }
  // The guard ends with this statement, so the reference is used without the lock. That suits
  // these tests, which touch the document only while no other thread does; a lock kept here would
  // make the try_lock inside run() report busy.
  OpenDocument& doc() { return *(*state_.lock()).open(); }
  // Sets up both halves of a conflict: another text at the document's path, and the flag a save
  // would have set on finding it.
  void hold_foreign_conflict() {
    testing::write_foreign_by_rename(path_, "# Theirs\n");
    doc().conflict_held = true;
  }
  void run(const std::optional<HeldRescue>& held = std::nullopt) { emergency_save(state_, rescue_, report_, held); }

  TempDir dir_;
  std::string path_, discarded_, rescue_, unsaved_;
  DocState state_;
  EmergencySteps report_;
};

// The bundle in `folder`, read back and checked against the unsaved text and the checkpoint.
void expect_bundle(const std::string& folder, const OpenDocument& doc, const std::string& text,
                   const std::string& materials_json) {
  std::vector<std::string> names = names_in(folder);
  // Has to stop the helper on failure, since both names are indexed below.
  ASSERT_EQ(names.size(), 2u) << folder;
  // "{base}.materials.json" sorts before "{base}.md".
  const std::string md = folder + "/" + names[1];
  const std::string mat = folder + "/" + names[0];
  EXPECT_THAT(names[1], StartsWith("Book-"));
  // Dropping the three characters of ".md" gives the shared base: "Book-x.md" must be paired with
  // "Book-x.materials.json".
  EXPECT_EQ(names[0], names[1].substr(0, names[1].size() - 3) + ".materials.json");
  EXPECT_EQ(read_text(md), text);
  EXPECT_EQ(read_text(mat), materials_json);
  // Files are readable and writable by their owner alone, and the folder can be entered only by
  // its owner.
  EXPECT_EQ(mode_of(md), 0600u);
  EXPECT_EQ(mode_of(mat), 0600u);
  EXPECT_EQ(mode_of(folder), 0700u);
  ASSERT_TRUE(doc.recovery_checkpoint.has_value());
  EXPECT_EQ(doc.recovery_checkpoint->document_path, md);
  EXPECT_EQ(doc.recovery_checkpoint->materials_path, mat);
  EXPECT_EQ(doc.recovery_checkpoint->document_digest, base::sha256(text));
  EXPECT_EQ(doc.recovery_checkpoint->revision, doc.revision);
  // rescue_conflicted asks this same question to decide whether a clean document needs another
  // bundle, so it must hold right after one is written.
  EXPECT_TRUE(disk_matches_revision(doc.revision, *doc.recovery_checkpoint, std::nullopt));
}

TEST_F(EmergencySaveTest, BusyLockIsReportedWithoutWaiting) {
  std::promise<void> locked, release;
  std::thread holder([&] {
    auto guard = state_.lock();
    locked.set_value();
    release.get_future().wait();
  });
  // Without this wait run() could win the lock before the holder has it, and would then save the
  // document.
  locked.get_future().wait();
  // The session and digest values play no part here: the presence of a HeldRescue is enough to add
  // kRescue.
  run(HeldRescue{1, {}, "sha256:x"});
  // Comes only after run() has returned, so an emergency_save that waited for the lock would hang
  // the test. It also has to precede doc() below, which takes the lock itself.
  release.set_value();
  holder.join();
  EXPECT_THAT(report_.attempted_steps(), ElementsAre(kRescue, kSave));
  EXPECT_THAT(report_.unfinished_steps(), ElementsAre(kRescue, kSave));
  EXPECT_EQ(read_text(path_), sample_document_text());
  EXPECT_TRUE(doc().dirty);
}

TEST_F(EmergencySaveTest, CleanDocumentWritesNothing) {
  // The model's text still differs from the file; clearing the flag alone must be enough for
  // nothing to be written.
  doc().dirty = false;
  run();
  EXPECT_THAT(report_.attempted_steps(), IsEmpty());
  EXPECT_THAT(names_in(dir_ / "Book.rv"), IsEmpty());
}

TEST_F(EmergencySaveTest, DirtyDocumentIsSavedInPlace) {
  run();
  EXPECT_EQ(read_text(path_), unsaved_);
  EXPECT_FALSE(doc().dirty);
  EXPECT_THAT(report_.attempted_steps(), ElementsAre(kSave));
  EXPECT_THAT(report_.unfinished_steps(), IsEmpty());
}

TEST_F(EmergencySaveTest, FailedInPlaceSaveKeepsTheTextInABundleAndStaysDirty) {
  {
    // The plan ends with this block, so the later save in this test meets a working rename.
    platform::ScopedFaultPlan plan;
    // Hits the in-place save but not the bundle, whose files are named "Book-..." and so do not
    // contain "Book.md.".
    plan.fail(FileOp::Rename, "Book.md.", EIO);
    run(HeldRescue{doc().session, {{"m1", "held note", std::nullopt, std::nullopt}}, "sha256:p"});
  }
  EXPECT_EQ(read_text(path_), sample_document_text());
  // The materials are empty because the in-place path does not pass on the held note and the
  // document had no checkpoint to take any from.
  expect_bundle(discarded_, doc(), unsaved_, serialize_recovery_materials(path_, {}));
  EXPECT_TRUE(doc().dirty);
  EXPECT_THAT(report_.unfinished_steps(), ElementsAre(kRescue, kSave));

  // A later save still writes the text.
  emergency_save(state_, rescue_, report_, std::nullopt);
  // Depends on the document having stayed dirty: save_in_place returns early for one that is
  // neither dirty nor in need of a save.
  EXPECT_EQ(read_text(path_), unsaved_);
}

TEST_F(EmergencySaveTest, ConflictedDocumentGoesToABundleAndTheForeignFileStays) {
  hold_foreign_conflict();
  run();
  EXPECT_EQ(read_text(path_), "# Theirs\n");
  expect_bundle(discarded_, doc(), unsaved_, serialize_recovery_materials(path_, {}));
  // The conflict path lets the rescue clear the flag, unlike a failed in-place save, which sets it
  // back.
  EXPECT_FALSE(doc().dirty);
  EXPECT_TRUE(doc().conflict_held);
  // No held materials were passed, yet the conflict path marks the step and nothing finishes it.
  EXPECT_THAT(report_.unfinished_steps(), ElementsAre(kRescue));

  // Unchanged: the bundle already preserves this revision.
  run();
  // Two names make one bundle, the text and its materials; a second bundle would give four.
  EXPECT_EQ(names_in(discarded_).size(), 2u);
  // Dirty again with the same text: the newest bundle is reused, not duplicated.
  doc().dirty = true;
  run();
  EXPECT_EQ(names_in(discarded_).size(), 2u);
}

TEST_F(EmergencySaveTest, HeldMaterialsOfTheOpenSessionAreRescued) {
  hold_foreign_conflict();
  // "m2" stands before "m1" to show that the given order is kept, and the quotes and line feed
  // need escaping in JSON.
  std::vector<RescueEntry> held = {{"m2", std::nullopt, "T", "C"}, {"m1", "a \"note\"\n", std::nullopt, std::nullopt}};
  run(HeldRescue{doc().session, held, "sha256:digest"});
  expect_bundle(discarded_, doc(), unsaved_, serialize_recovery_materials(path_, held));
  // Spelled out in full because expect_bundle builds its expectation with the same serializer and
  // would not notice a mistake in it. Fields without a value appear as null.
  EXPECT_EQ(read_text(doc().recovery_checkpoint->materials_path),
            "{\n  \"sourcePath\": \"" + path_ +
                "\",\n  \"materials\": [\n    {\n      \"id\": \"m2\",\n      \"fields\": {\n        \"note\": null,\n"
                "        \"title\": \"T\",\n        \"cite\": \"C\"\n      }\n    },\n    {\n      \"id\": \"m1\",\n"
                "      \"fields\": {\n        \"note\": \"a \\\"note\\\"\\n\",\n        \"title\": null,\n"
                "        \"cite\": null\n      }\n    }\n  ]\n}");
  EXPECT_EQ(doc().recovery_checkpoint->payload_digest, "sha256:digest");
  // A matching session together with a digest is the combination that finishes the step.
  EXPECT_THAT(report_.unfinished_steps(), IsEmpty());
}

TEST_F(EmergencySaveTest, HeldMaterialsOfAnotherSessionAreNotUsed) {
  hold_foreign_conflict();
  // The paths name no real bundle; what matters is the "own" entry, which must reach the new
  // bundle in place of "other".
  doc().recovery_checkpoint = RecoveryCheckpoint{"/nowhere.md", "/nowhere.materials.json", {{"own", "n", {}, {}}}};
  run(HeldRescue{doc().session + 1, {{"other", "x", {}, {}}}, "sha256:d"});
  expect_bundle(discarded_, doc(), unsaved_, serialize_recovery_materials(path_, {{"own", "n", {}, {}}}));
  EXPECT_THAT(report_.unfinished_steps(), ElementsAre(kRescue));
}

TEST_F(EmergencySaveTest, BundleFallsBackToTheRescueFolder) {
  hold_foreign_conflict();
  platform::ScopedFaultPlan plan;
  // Fails the folder beside the document, while the rescue folder under "app" does not match and
  // can still be created.
  plan.fail(FileOp::Mkdir, "Book.rv", EROFS);
  run();
  EXPECT_THAT(names_in(discarded_), IsEmpty());
  expect_bundle(rescue_, doc(), unsaved_, serialize_recovery_materials(path_, {}));
}

// The sidecar folder and its "discarded" come with the document: a link planted at either's
// path is refused, nothing is written where it points, and the bundle goes to the rescue folder.
TEST_F(EmergencySaveTest, LinkedBundleFolderIsRefusedAndTheRescueFolderServes) {
  hold_foreign_conflict();
  const std::string outside = dir_ / "outside";
  std::filesystem::create_directory(outside);
  struct Case {
    const char* name;
    std::string link;
  } cases[] = {{"discarded", discarded_}, {"sidecar folder", dir_ / "Book.rv"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // remove_all deletes a symbolic link itself and does not follow it, so `outside` survives from
    // one round to the next.
    std::filesystem::remove_all(dir_ / "Book.rv");
    std::filesystem::remove_all(rescue_);
    // For the "discarded" case this creates a real Book.rv to hold the link; for the other case
    // the parent is already there.
    std::filesystem::create_directories(std::filesystem::path(c.link).parent_path());
    std::filesystem::create_directory_symlink(outside, c.link);

    // No rescue folder is given, so the refusal surfaces as an error instead of being covered by
    // the fallback that run() uses below.
    auto refused = write_recovery_bundle(doc(), {}, std::nullopt);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text(),
              "cannot create " + discarded_ + ": Too many levels of symbolic links (os error 40)");
    // The rescue of the previous round cleared the flag; setting it sends both rounds through the
    // same branch of rescue_conflicted.
    doc().dirty = true;
    run();
    EXPECT_THAT(names_in(outside), IsEmpty());
    // The link must be neither followed nor replaced by a real folder.
    EXPECT_TRUE(std::filesystem::is_symlink(c.link));
    expect_bundle(rescue_, doc(), unsaved_, serialize_recovery_materials(path_, {}));
  }
}

TEST_F(EmergencySaveTest, EveryFolderFailingReportsTheFirstError) {
  platform::ScopedFaultPlan plan;
  plan.fail(FileOp::Mkdir, "", EROFS);
  auto written = write_recovery_bundle(doc(), {}, rescue_);
  ASSERT_FALSE(written.has_value());
  // The rescue folder fails as well, but the error reported is the one for the folder beside the
  // document, which is tried first.
  EXPECT_EQ(written.error().text(), "cannot create " + discarded_ + ": Read-only file system (os error 30)");
  OpenDocument nowhere;
  // The plan is still active, so this different message shows that the call gives up before it
  // tries to create a folder.
  nowhere.source_path = "/";
  EXPECT_EQ(write_recovery_bundle(nowhere, {}, std::nullopt).error().text(), "document has no recovery directory");
}

TEST_F(EmergencySaveTest, FixedIdsNameTheBundlesAndATakenNameIsPassedOver) {
  // Sources made with the same arguments yield the same ids, so this one foretells the names the
  // bundles will get.
  base::IdSource expected = base::sequential_ids(1800000000000, 1);
  const std::string first = expected(), second = expected(), third = expected();
  set_recovery_bundle_ids_for_testing(base::sequential_ids(1800000000000, 1));
  const std::string prefix = discarded_ + "/" + recovery_bundle_prefix(doc());
  auto written = write_recovery_bundle(doc(), {}, std::nullopt);
  // A foreign file holds the next name: the bundle after it takes the third id.
  std::filesystem::create_directories(discarded_);
  // Only the ".md" name is taken; that alone must be enough to pass over the second id for both
  // files.
  testing::write_foreign_in_place(prefix + second + ".md", "foreign");
  auto next = write_recovery_bundle(doc(), {{"m1", "note", std::nullopt, std::nullopt}}, std::nullopt);
  // Reset before the assertions, since a failing ASSERT returns at once and would leave the fixed
  // ids in place for later tests.
  set_recovery_bundle_ids_for_testing({});
  ASSERT_TRUE(written.has_value()) << written.error().text();
  EXPECT_EQ(*written, prefix + first + ".md");
  ASSERT_TRUE(next.has_value()) << next.error().text();
  EXPECT_EQ(*next, prefix + third + ".md");
}

TEST_F(EmergencySaveTest, FailedCommitLeavesNoHalfBundle) {
  // Fails the preparation once and then the rename of either file. Whichever file is renamed
  // first, one of the two rename cases fails with the other file already in place, which must then
  // be removed.
  struct Case {
    FileOp op;
    std::string part;
    std::string starts;
  } cases[] = {
      {FileOp::Write, ".materials.json", "cannot prepare recovery bundle: "},
      {FileOp::Rename, ".materials.json", "cannot commit "},
      {FileOp::Rename, ".md.", "cannot commit "},
  };
  for (const auto& c : cases) {
    platform::ScopedFaultPlan plan;
    plan.fail(c.op, c.part, EIO);
    auto written = write_recovery_bundle(doc(), {}, std::nullopt);
    ASSERT_FALSE(written.has_value());
    EXPECT_THAT(written.error().text(), StartsWith(c.starts));
    EXPECT_THAT(names_in(discarded_), IsEmpty());
  }
}

TEST(RecoveryBundleNameTest, NamePartIsCutAtACharacterBoundary) {
  OpenDocument doc;
  doc.source_path = "/d/x.md";
  doc.root_title = std::string(20, 'a') + "长篇小说的标题真的很长很长";  // 20 + 13 * 3 bytes
  std::string prefix = recovery_bundle_prefix(doc);
  // Nine of the thirteen characters fit: 20 + 9 * 3 = 47 bytes, where a tenth would make 50. The
  // first 8 bytes of the path's hash, as 16 hex digits, keep equally titled documents apart.
  EXPECT_EQ(prefix,
            std::string(20, 'a') + "长篇小说的标题真的-" + base::hex_lower(base::sha256("/d/x.md").data(), 8) + "-");
  doc.root_title = "";
  EXPECT_THAT(recovery_bundle_prefix(doc), StartsWith("document-"));
}

}  // namespace
}  // namespace scrivlane::store
