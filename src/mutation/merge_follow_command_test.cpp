// The followers as the verb transaction and the history steps call them.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "discussions/record/discussion_file.h"
#include "materials/material_store.h"
#include "mutation/testing/mutation_world.h"

namespace scrivlane::mutation {
namespace {

using testing::json;
using testing::MutationWorld;
using testing::sid;

// Sets up a sidecar folder beside the world's document with two materials and a discussion: m1 and
// d1 belong to section C, m2 to D. Merging C into B must therefore move two records and leave one.
class MergeFollowCommands : public ::testing::Test {
 protected:
  MergeFollowCommands() {
    std::filesystem::create_directories(materials);
    std::filesystem::create_directories(discussions);
    write(materials / "m1.json",
          R"({"id": "m1", "anchor": ")" + sid('C') + R"(", "anchor_title": "Two", "kind": "quote"})");
    write(materials / "m2.json", R"({"id": "m2", "anchor": ")" + sid('D') + R"(", "kind": "quote"})");
    const discussions::record::DiscussionFile d{
        .id = "d1", .anchor = sid('C'), .anchor_title = "Two", .mode = "chat", .state = "open"};
    write(discussions / "d1.json", d.serialize());
  }
  static void write(const std::filesystem::path& path, const std::string& text) {
    // The stream is a temporary that closes at the end of the statement, so the text is on disk
    // before a command reads it.
    std::ofstream(path, std::ios::binary) << text;
  }
  std::string material_anchor(const std::string& id) {
    auto read = materials::read_material_file(materials.string(), id);
    // A failed read gives the error text, so a failed comparison shows the reason instead of an
    // empty anchor.
    return read ? read->anchor : read.error().text();
  }
  std::string discussion_anchor() {
    auto read = discussions::record::DiscussionFile::from_json_slice(testing::read_file(discussions / "d1.json"));
    return read ? read->anchor : read.error().text();
  }

  MutationWorld w;
  // Declared after `w` and before the two folders, because members are initialised in that order
  // and each path is built from the one before. The constructor body then creates the folders.
  const std::filesystem::path sidecar = std::filesystem::path(w.world.source()).parent_path() / "Book.rv";
  const std::filesystem::path materials = sidecar / "materials";
  const std::filesystem::path discussions = sidecar / "discussions";
};

TEST_F(MergeFollowCommands, AMergeMovesTheAbsorbedSectionsRecordsAndUndoAndRedoMoveThemBackAndForth) {
  ASSERT_TRUE(w.verb({{"kind", "merge"}, {"node", sid('B')}}).ok);
  EXPECT_EQ(material_anchor("m1"), sid('B'));
  EXPECT_EQ(material_anchor("m2"), sid('D'));
  EXPECT_EQ(discussion_anchor(), sid('B'));
  auto lines = w.journal_lines();
  // The verb, the merge and the follow each give one line; the follow line comes last and counts
  // materials and discussions together, here m1 and d1.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0]["ev"], "verb");
  EXPECT_EQ(lines[1]["ev"], "merge");
  EXPECT_EQ(lines[2]["ev"], "material-follow-merge");
  EXPECT_EQ(lines[2]["node"], sid('B'));
  EXPECT_EQ(lines[2]["from"], sid('C'));
  EXPECT_EQ(lines[2]["moved"], 2);
  store::OpenDocument doc = w.doc();
  ASSERT_TRUE(doc.undo.back().follow);
  // The ids are kept by kind, so that undo can find the same records again without searching by
  // anchor.
  EXPECT_EQ(*doc.undo.back().follow, (store::MergeFollow{sid('C'), sid('B'), {"m1"}, {"d1"}}));

  ASSERT_TRUE(w.undo().ok);
  EXPECT_EQ(material_anchor("m1"), sid('C'));
  // The title comes back with the anchor, taken from the restored section.
  EXPECT_EQ(materials::read_material_file(materials.string(), "m1")->anchor_title, "Two");
  EXPECT_EQ(discussion_anchor(), sid('C'));
  // The follow record has to travel with the entry; without it the redo below would leave both
  // records at C.
  ASSERT_TRUE(w.doc().redo.back().follow);
  ASSERT_TRUE(w.redo().ok);
  EXPECT_EQ(material_anchor("m1"), sid('B'));
  EXPECT_EQ(discussion_anchor(), sid('B'));
  ASSERT_TRUE(w.doc().undo.back().follow);
}

TEST_F(MergeFollowCommands, AMergeThatMovesNothingRecordsNoFollow) {
  // Nothing is anchored to Three once m2 is gone.
  std::filesystem::remove(materials / "m2.json");
  // C is the survivor this time, so m1 and d1 already have the right anchor and do not count as
  // moved. With m2 gone, nothing is anchored to the absorbed D.
  ASSERT_TRUE(w.verb({{"kind", "merge"}, {"node", sid('C')}}).ok);  // Two absorbs Three
  auto lines = w.journal_lines();
  // No third line, since an empty follow is not journaled.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1]["ev"], "merge");
  EXPECT_FALSE(w.doc().undo.back().follow);
  EXPECT_EQ(material_anchor("m1"), sid('C'));
}

}  // namespace
}  // namespace scrivlane::mutation
