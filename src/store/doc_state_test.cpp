/*
 * Checks the bookkeeping kept for the open document: sessions counted across loads, titles derived
 * from paths, the revision ceiling, the slot's states and lock poisoning. The slot test walks one
 * DocumentSlot from empty to open to marked and back to open, so its steps depend on their order.
 * The loading tests pass the text in directly, along with made-up paths.
 */
#include "store/doc_state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "document/parser.h"
#include "document/renderer.h"
#include "store/testing/store_fixture.h"

namespace scrivlane::store {
namespace {

using document::Document;
using document::NodeRole;
using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(DocStateTest, EveryLoadTakesANewSession) {
  LoadedModel a = *load_document_model("/d/a.md", "/d/a.md", "# A\n");
  LoadedModel between = *load_document_model("/d/b.md", "/d/b.md", "# B\n");
  LoadedModel again = *load_document_model("/d/a.md", "/d/a.md", "# A\n");
  EXPECT_TRUE(is_valid_session(a.doc.session));
  // Sessions come from a process-wide counter, so the exact +1 and +2 hold only while nothing else
  // loads between these calls. Loading the same path again does not bring its old session back.
  EXPECT_EQ(between.doc.session, a.doc.session + 1);
  EXPECT_EQ(again.doc.session, a.doc.session + 2);
  EXPECT_EQ(again.doc.revision, 1u);
  EXPECT_FALSE(again.doc.dirty || again.doc.needs_save || again.doc.conflict_held);
}

TEST(DocStateTest, LoadGivesUnmarkedHeadingsIdsAndClearsRepairFlags) {
  LoadedModel loaded = *load_document_model("/d/n.md", "/d/n.md", "# Title\n\nText\n", base::sequential_ids());
  EXPECT_THAT(loaded.text, HasSubstr("# Title <!-- rv:"));
  // The returned text already carries the new marker, so no rewrite is left for a caller to act
  // on.
  EXPECT_FALSE(loaded.doc.model.rewritten);
  EXPECT_FALSE(loaded.doc.model.roles_repaired);
  EXPECT_EQ(loaded.doc.root_title, "n");
}

TEST(DocStateTest, RootTitleIsTheFileStemOrUntitled) {
  struct Case {
    std::string_view path, title;
  } cases[] = {
      {"/docs/Book.md", "Book"},      {"/docs/a.tar.gz", "a.tar"}, {"/docs/.hidden", ".hidden"}, {"notes", "notes"},
      {"/docs/Book.md/", "Book"},     {"/", "untitled"},           {"/docs/..", "untitled"},     {"", "untitled"},
      {"/d/\xff.md", "\xEF\xBF\xBD"},
  };
  // Only the last extension is cut, so a.tar.gz gives a.tar, and a leading dot belongs to the
  // name. A path without a usable last component, such as "/" or "..", falls back to "untitled";
  // the invalid byte FF turns into U+FFFD.
  for (const auto& c : cases) EXPECT_EQ(root_title_for_path(c.path), c.title) << c.path;
}

TEST(DocStateTest, RevisionStopsAtTheLargestSafeInteger) {
  OpenDocument doc;
  // One below the limit, so the first bump lands exactly on it and the second must refuse without
  // changing the value.
  doc.revision = base::kMaxSafeInteger - 1;
  EXPECT_TRUE(bump_revision(doc).has_value());
  auto refused = bump_revision(doc);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "model revision exhausted");
  EXPECT_EQ(doc.revision, base::kMaxSafeInteger);
}

TEST(DocStateTest, MarkingHandsOutACopyAndKeepsTheRecordReadable) {
  DocumentSlot slot;
  // The result has two layers: the outer one reports a refused mark, the inner one is empty when
  // there was no document to copy.
  auto empty = slot.mark_transition(7);
  ASSERT_TRUE(empty.has_value());
  EXPECT_FALSE(empty->has_value());
  EXPECT_TRUE(slot.is_empty());

  OpenDocument doc;
  doc.session = 42;
  doc.canonical_path = "/d/a.md";
  slot.set_open(doc);
  auto copy = slot.mark_transition(7);
  ASSERT_TRUE(copy.has_value() && copy->has_value());
  EXPECT_EQ((*copy)->session, 42u);
  ASSERT_NE(slot.transition(), nullptr);
  EXPECT_EQ(slot.transition()->token, 7u);
  EXPECT_EQ(slot.session(), 42u);
  EXPECT_EQ(*slot.canonical_path(), "/d/a.md");
  // A marked record is hidden from open(), which keeps edits out, while session() and
  // canonical_path() still identify it.
  EXPECT_EQ(slot.open(), nullptr);

  auto again = slot.mark_transition(8);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().text(), "rv:transition-in-progress");
  // The transition error wins over the stale-document text the caller supplied.
  auto edit = editable_document(slot, "rv:stale-document");
  ASSERT_FALSE(edit.has_value());
  EXPECT_EQ(edit.error().text(), "rv:transition-in-progress");

  slot.clear_mark();
  ASSERT_NE(slot.open(), nullptr);
  EXPECT_TRUE(editable_document(slot, "rv:stale-document").has_value());
}

TEST(DocStateTest, PoisonedLockIsReportedToCommands) {
  DocState state;
  try {
    // The guard is destroyed while the exception unwinds, and that is what poisons the lock.
    auto guard = state.lock();
    throw 1;
  } catch (int) {
  }
  auto locked = state.lock_for_command();
  ASSERT_FALSE(locked.has_value());
  EXPECT_EQ(locked.error().text(), "state lock poisoned");
}

TEST(DocStateTest, DocumentRefNamesRecordBySessionAndExactPath) {
  OpenDocument doc;
  doc.session = 5;
  doc.canonical_path = "/d/a.md";
  EXPECT_TRUE(document_ref_matches(doc, 5, "/d/a.md"));
  EXPECT_FALSE(document_ref_matches(doc, 6, "/d/a.md"));
  // The doubled slash names the same file, but a document reference is compared as plain text.
  EXPECT_FALSE(document_ref_matches(doc, 5, "/d//a.md"));
}

}  // namespace
}  // namespace scrivlane::store
