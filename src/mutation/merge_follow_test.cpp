/*
 * Calls the followers directly, without a verb or a history step, on a temporary document with
 * real files in its sidecar folder and discussions registered as running. Tests put records in
 * place, call a merge follower or a history step, and then compare the answered ids with the files
 * and the live records. A fixed clock makes the written times exact. The failure tests use a
 * planned rename fault, poisoned locks and planted links to show that a record which cannot be
 * moved stays as it was and is left out of the answer.
 */
#include "mutation/merge_follow.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/time.h"
#include "discussions/record/discussion_file.h"
#include "engines/discussion_runtime.h"
#include "materials/material_store.h"
#include "platform/fault_plan.h"
#include "platform/testing/temp_dir.h"

namespace scrivlane::mutation {
namespace {

using discussions::record::DiscussionFile;
using platform::testing::read_text;
using platform::testing::TempDir;

// Materials are answered in listing order, which these tests do not fix, so the ids are sorted
// before the comparison.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// A document with sections A ("Alpha") and B ("Bee") and a sidecar folder holding materials and
// discussions, most of them anchored to B. The clock is fixed.
class Followers : public ::testing::Test {
 protected:
  // Milliseconds since 1970, equal to 2026-12-24T15:32:48Z, the time expected in the rewritten
  // records. `clock_` is declared before `scoped_`, so it exists before it is installed and
  // outlives the installation.
  Followers() : clock_(1798126368000), scoped_(clock_) {
    std::filesystem::create_directories(materials_);
    std::filesystem::create_directories(discussions_);
    doc_.source_path = dir_ / "Book.md";
    // The nodes have no parent or children, because the followers look a section up by id and read
    // its title, nothing more.
    for (auto [id, title] : {std::pair{"A", "Alpha"}, std::pair{"B", "Bee"}}) {
      document::Node node;
      node.id = id;
      node.title = title;
      doc_.model.nodes.emplace(id, node);
    }
  }

  void material(const std::string& id, const std::string& text) const { write(materials_ + "/" + id + ".json", text); }
  static void write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

  std::string discussion_path(const std::string& id) const { return discussions_ + "/" + id + ".json"; }
  // With `on_disk` false the record is returned without a file. The title is "Bee" whatever the
  // anchor, so a changed title shows that a record was moved.
  DiscussionFile discussion(const std::string& id, const std::string& anchor, bool on_disk = true) const {
    DiscussionFile f{.id = id, .anchor = anchor, .anchor_title = "Bee", .mode = "chat", .state = "open"};
    if (on_disk) write(discussion_path(id), f.serialize());
    return f;
  }
  // Makes a discussion count as running: it is entered in the runtime under its path and in the
  // registry under its id. The path is the one its file would have, so a persist writes where
  // discussion_on_disk reads.
  std::shared_ptr<engines::LiveDiscussion> run(const DiscussionFile& f) {
    auto live = std::make_shared<engines::LiveDiscussion>(discussion_path(f.id), doc_.source_path, f);
    *engines::discussion_runtime(live->path)->live.lock() = live;
    auto map = state_.registry.lock();
    engines::EngineRegistry::insert(*map, f.id, std::make_shared<engines::EngineProcess>(live));
    return live;
  }
  // Reads without a check, so it suits records that are known to parse.
  std::string anchor_of_material(const std::string& id) const {
    return materials::read_material_file(materials_, id)->anchor;
  }
  DiscussionFile discussion_on_disk(const std::string& id) const {
    return *DiscussionFile::from_json_slice(read_text(discussion_path(id)));
  }

  // `dir_` comes first because both folder paths are built from it.
  TempDir dir_;
  base::ManualClock clock_;
  base::ScopedClock scoped_;
  const std::string materials_ = dir_ / "Book.rv/materials";
  const std::string discussions_ = dir_ / "Book.rv/discussions";
  store::OpenDocument doc_;
  engines::DiscussState state_;
};

TEST_F(Followers, MergeMovesAnchoredRecordsAndUndoAndRedoMoveThemBackAndForth) {
  // Has a member the record type does not know and puts "url" before the times, so the rewritten
  // file shows what is kept and in which order.
  material("note", R"({"id": "note", "anchor": "B", "anchor_title": "Bee", "kind": "link", "note": "mine",
                      "url": "https://x", "created_at": "2026-01-01T00:00:00Z", "updated_at": "2026-01-01T00:00:00Z",
                      "unknown": [1, 2]})");
  material("quote", R"({"id": "quote", "anchor": "B", "kind": "quote", "text": "q", "cite": "c", "bytes": 12})");
  material("elsewhere", R"({"id": "elsewhere", "anchor": "C", "kind": "quote"})");
  // A negative size keeps this record from being read, so it must stay out of the answer although
  // its text names B.
  material("unreadable", R"({"id": "unreadable", "anchor": "B", "kind": "quote", "bytes": -1})");
  discussion("disk", "B");
  discussion("other", "C");
  DiscussionFile running = discussion("running", "B");
  // Added after the file was written, so the turn exists in the live record alone and shows later
  // which of the two was saved.
  running.turns.push_back({.role = "user", .text = "only in memory", .ts = "t"});
  auto live = run(running);
  auto tomb = run(discussion("tomb", "B", /*on_disk=*/false));
  // Marked as deleted while still running. The relink succeeds and the id is answered as moved,
  // but no file may appear for it.
  engines::discussion_runtime(tomb->path)->io_lock.lock()->deleted = true;

  // The merge of B into A.
  auto materials = materials_follow_merge(doc_.source_path, "B", "A", "Alpha");
  EXPECT_EQ(sorted(materials), (std::vector<std::string>{"note", "quote"}));
  // The whole text is compared: new anchor, title and update time, the creation time kept, "url"
  // after the times, and the unknown member gone.
  EXPECT_EQ(read_text(materials_ + "/note.json"),
            "{\n  \"id\": \"note\",\n  \"anchor\": \"A\",\n  \"anchor_title\": \"Alpha\",\n  \"kind\": \"link\",\n"
            "  \"note\": \"mine\",\n  \"created_at\": \"2026-01-01T00:00:00Z\",\n"
            "  \"updated_at\": \"2026-12-24T15:32:48Z\",\n  \"url\": \"https://x\"\n}");
  EXPECT_EQ(anchor_of_material("elsewhere"), "C");
  // The file was not rewritten, so its old anchor is still in the text.
  EXPECT_NE(read_text(materials_ + "/unreadable.json").find("\"B\""), std::string::npos);

  auto discussions = discussions_follow_merge(state_, doc_.source_path, "B", "A", "Alpha");
  // Running discussions first (registry order), then the ones only on disk.
  EXPECT_EQ(discussions, (std::vector<std::string>{"running", "tomb", "disk"}));
  EXPECT_EQ(live->record.lock()->anchor, "A");
  DiscussionFile written = discussion_on_disk("running");
  EXPECT_EQ(written.turns.size(), 1u);  // the live record was written, not the older file
  EXPECT_EQ(written.anchor_title, "Alpha");
  EXPECT_EQ(written.updated_at, "2026-12-24T15:32:48Z");
  EXPECT_EQ(discussion_on_disk("disk").anchor, "A");
  EXPECT_EQ(discussion_on_disk("other").anchor, "C");
  EXPECT_EQ(::access(tomb->path.c_str(), F_OK), -1);  // a deleted discussion stays deleted

  // The follow record goes into the newest undo entry, replacing one there; none without entries.
  store::MergeFollow follow{"B", "A", materials, discussions};
  // With an empty undo history the follow is dropped, and no entry is made to hold it.
  store::OpenDocument empty;
  attach_merge_follow(empty, follow);
  EXPECT_TRUE(empty.undo.empty());
  doc_.undo.emplace_back();
  doc_.undo.back().follow = store::MergeFollow{"x", "y", {}, {}};
  attach_merge_follow(doc_, follow);
  EXPECT_EQ(doc_.undo.back().follow, follow);

  // The writer re-anchors one material before the undo: the undo moves it all the same.
  auto moved_on = *materials::read_material_file(materials_, "quote");
  // This write leaves "quote" at C. A step that checked the present anchor, as the merge does,
  // would skip it.
  moved_on.anchor = "C";
  ASSERT_TRUE(materials::write_material_file(materials_, moved_on));
  // One minute on, so 15:33:48 below can come from the undo alone and not from the merge.
  clock_.advance(60000);
  follow_history_step(doc_, state_, follow, "B");
  for (const char* id : {"note", "quote"}) {
    auto m = *materials::read_material_file(materials_, id);
    EXPECT_EQ(m.anchor, "B") << id;
    EXPECT_EQ(m.anchor_title, "Bee") << id;
    EXPECT_EQ(m.updated_at, "2026-12-24T15:33:48Z") << id;
  }
  EXPECT_NE(read_text(materials_ + "/unreadable.json").find("\"B\""), std::string::npos);  // never moved
  EXPECT_EQ(live->record.lock()->anchor, "B");
  EXPECT_EQ(discussion_on_disk("running").anchor, "B");
  EXPECT_EQ(discussion_on_disk("disk").anchor_title, "Bee");
  EXPECT_EQ(::access(tomb->path.c_str(), F_OK), -1);

  // Redo with the survivor gone from the model: the title is empty.
  doc_.model.nodes.erase("A");
  follow_history_step(doc_, state_, follow, "A");
  EXPECT_EQ(materials::read_material_file(materials_, "note")->anchor_title, "");
  EXPECT_EQ(discussion_on_disk("disk").anchor, "A");
  EXPECT_EQ(live->record.lock()->anchor, "A");
}

TEST_F(Followers, ALiveDiscussionWhoseSaveFailsKeepsItsAnchorAndIsNotMoved) {
  auto live = run(discussion("stuck", "B"));
  platform::ScopedFaultPlan plan;
  // The rename fails for paths with "stuck", so the new text never replaces the record's file.
  plan.fail(platform::FileOp::Rename, "stuck");
  EXPECT_TRUE(discussions_follow_merge(state_, doc_.source_path, "B", "A", "Alpha").empty());
  // The anchor was already changed in memory when the save failed, so B here means that it was put
  // back.
  EXPECT_EQ(live->record.lock()->anchor, "B");
  EXPECT_EQ(live->record.lock()->anchor_title, "Bee");
  EXPECT_EQ(discussion_on_disk("stuck").anchor, "B");  // not retried from the file
}

TEST_F(Followers, NothingMovesWithoutASidecarOrWithPoisonedLocks) {
  // No sidecar folder can be derived from "/", while Other.md below has a path for one but no
  // folder there.
  EXPECT_TRUE(materials_follow_merge("/", "B", "A", "Alpha").empty());
  EXPECT_TRUE(discussions_follow_merge(state_, "/", "B", "A", "Alpha").empty());
  EXPECT_TRUE(materials_follow_merge(dir_ / "Other.md", "B", "A", "Alpha").empty());

  auto live = run(discussion("held", "B", /*on_disk=*/false));
  // Throwing while the guard is held poisons the lock as the stack unwinds.
  try {
    auto record = live->record.lock();
    throw 1;
  } catch (int) {
  }
  EXPECT_FALSE(relink_live_discussion(*live, "A", "Alpha"));
  // Cleared so that the next check meets the poisoned registry alone, and so that the record can
  // be locked again at the end.
  live->record.clear_poison();
  try {
    auto map = state_.registry.lock();
    throw 1;
  } catch (int) {
  }
  // A poisoned registry counts as no running engines, and "held" has no file for the second pass
  // to find, so nothing moves.
  EXPECT_TRUE(discussions_follow_merge(state_, doc_.source_path, "B", "A", "Alpha").empty());
  EXPECT_EQ(live->record.lock()->anchor, "B");
}

// What stands in the sidecar folder is never followed, waited on or written through: a FIFO, a
// symbolic link or a hard link at a record's path or at its staging path.
TEST_F(Followers, PlantedLinksAndFifosAreNeitherFollowedNorWaitedOn) {
  // The outside files are valid records anchored to B. Had a link been followed they would match
  // the merge, so their unchanged content below shows that none was.
  const std::string outside = dir_.write("outside.json", R"({"id": "m-link", "anchor": "B", "kind": "quote"})");
  const std::string outside_discussion = dir_ / "outside-d.json";
  write(outside_discussion, discussion("d-link", "B", false).serialize());
  ASSERT_EQ(::mkfifo((materials_ + "/m-fifo.json").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(discussion_path("d-fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink(outside.c_str(), (materials_ + "/m-link.json").c_str()), 0);
  ASSERT_EQ(::symlink(outside_discussion.c_str(), discussion_path("d-link").c_str()), 0);

  // Records whose staging paths hold a planted link or FIFO.
  const std::string target = dir_.write("target.txt", "keep");
  // These records can be read and match B; what stops them is the write, whose staging path, the
  // file name with ".tmp~" added, is already taken.
  material("m-sym", R"({"id": "m-sym", "anchor": "B", "kind": "quote"})");
  ASSERT_EQ(::symlink(target.c_str(), (materials_ + "/m-sym.json.tmp~").c_str()), 0);
  material("m-hard", R"({"id": "m-hard", "anchor": "B", "kind": "quote"})");
  ASSERT_EQ(::link(target.c_str(), (materials_ + "/m-hard.json.tmp~").c_str()), 0);
  discussion("d-fifo-stage", "B");
  ASSERT_EQ(::mkfifo((discussions_ + "/d-fifo-stage.json.tmp~").c_str(), 0600), 0);
  discussion("d-hard-stage", "B");
  ASSERT_EQ(::link(target.c_str(), (discussions_ + "/d-hard-stage.json.tmp~").c_str()), 0);
  // An ordinary record among the blocked ones, to show that a failure does not end the pass for
  // the rest.
  discussion("fine", "B");

  EXPECT_TRUE(materials_follow_merge(doc_.source_path, "B", "A", "Alpha").empty());
  EXPECT_EQ(discussions_follow_merge(state_, doc_.source_path, "B", "A", "Alpha"), std::vector<std::string>{"fine"});

  // Both the symbolic and the hard links lead to this file, so "keep" shows that no staged text
  // was written through them.
  EXPECT_EQ(read_text(target), "keep");
  EXPECT_EQ(read_text(outside), R"({"id": "m-link", "anchor": "B", "kind": "quote"})");
  EXPECT_EQ(DiscussionFile::from_json_slice(read_text(outside_discussion))->anchor, "B");
  // A failed write must leave the record itself whole and at its old anchor, not just out of the
  // answer.
  EXPECT_EQ(anchor_of_material("m-sym"), "B");
  EXPECT_EQ(anchor_of_material("m-hard"), "B");
  EXPECT_EQ(discussion_on_disk("d-fifo-stage").anchor, "B");
  EXPECT_EQ(discussion_on_disk("d-hard-stage").anchor, "B");
}

// A sidecar folder that is a symbolic link is not written through: nothing moves.
TEST_F(Followers, ALinkedSidecarFolderIsNotWrittenThrough) {
  TempDir elsewhere;
  std::filesystem::create_directories(elsewhere / "materials");
  std::filesystem::create_directories(elsewhere / "discussions");
  // Both records are ordinary files anchored to B, so the linked folder is the one thing that can
  // keep them from moving.
  const std::string m = elsewhere.write("materials/m.json", R"({"id": "m", "anchor": "B", "kind": "quote"})");
  const std::string d = elsewhere / "discussions/d.json";
  write(d, discussion("d", "B", false).serialize());
  // The document itself is never created; its path is enough to find the sidecar folder.
  const std::string document = dir_ / "Linked.md";
  ASSERT_EQ(::symlink(elsewhere.path().c_str(), (dir_ / "Linked.rv").c_str()), 0);

  EXPECT_TRUE(materials_follow_merge(document, "B", "A", "Alpha").empty());
  EXPECT_TRUE(discussions_follow_merge(state_, document, "B", "A", "Alpha").empty());
  EXPECT_EQ(read_text(m), R"({"id": "m", "anchor": "B", "kind": "quote"})");
  EXPECT_EQ(DiscussionFile::from_json_slice(read_text(d))->anchor, "B");
}

}  // namespace
}  // namespace scrivlane::mutation
