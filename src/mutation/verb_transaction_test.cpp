/*
 * Checks what one structural verb does to an open document and what it leaves alone when refused.
 * Each transaction test builds its own MutationWorld, sends verbs as JSON, then compares the
 * answer with the stored document and the journal lines. Success shows as a higher revision, an
 * undo entry and a "verb" line, and refusals as unchanged state. Merges also exercise the offset
 * calculation, which has a table test of its own. The order of competing refusals is pinned too,
 * so reordering the checks in the transaction breaks tests here.
 */
#include "mutation/verb_transaction.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/safe_counter.h"
#include "base/utf.h"
#include "journal/last_journal_error.h"
#include "mutation/testing/mutation_world.h"

namespace scrivlane::mutation {
namespace {

using testing::CapturedAnswer;
using testing::json;
using testing::MutationWorld;
using testing::sid;

// The graveyard is the node marked role=grave, G. H lies directly below it and K below H, while B
// is its sibling and A its parent, so one text offers deletion targets both inside and outside.
// The last letter of each id is what the tests pass to sid().
constexpr std::string_view kWithGraveyard =
    "# Book <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0A -->\n"
    "Intro.\n"
    "## One <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0B -->\n"
    "First body.\n"
    "## 坟场 <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0G aside role=grave -->\n"
    "### Gone <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0H -->\n"
    "#### Deeper <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0K -->\n";

json move_down(char c) { return {{"kind", "move_down"}, {"node", sid(c)}}; }
json merge(char c) { return {{"kind", "merge"}, {"node", sid(c)}}; }

// Follows a successful verb through model, history and journal. The default world starts at
// revision 1 with A's children in the order B, C, D, so moving B down gives C, B, D and revision
// 2.
TEST(VerbTransaction, OneVerbIsOneStepOfHistoryAndOneJournalLine) {
  MutationWorld w;
  // Taken before the verb, so the comparison further down proves that the change stayed in memory
  // and the source file kept its bytes.
  const std::string before = testing::read_file(w.world.source());
  CapturedAnswer answer = w.verb(move_down('B'));
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(answer.value.size(), 2u);
  EXPECT_EQ(answer.value["focus"], sid('B'));
  store::OpenDocument doc = w.doc();
  EXPECT_EQ(answer.value["snapshot"]["dirty"], true);
  EXPECT_EQ(answer.value["snapshot"]["epoch"], w.world.session());
  EXPECT_EQ(doc.revision, 2u);
  EXPECT_TRUE(doc.dirty);
  EXPECT_EQ(doc.undo.size(), 1u);
  EXPECT_TRUE(doc.redo.empty());
  EXPECT_EQ(doc.model.node(sid('A'))->children, (std::vector<document::NodeId>{sid('C'), sid('B'), sid('D')}));
  // The undo entry must hold the order from before the change. Were the model pushed after the
  // verb was installed, this would read C, B, D and an undo would restore nothing.
  EXPECT_EQ(doc.undo.back().prior_model.node(sid('A'))->children,
            (std::vector<document::NodeId>{sid('B'), sid('C'), sid('D')}));
  // Nothing written, nothing emitted.
  EXPECT_EQ(testing::read_file(w.world.source()), before);
  EXPECT_TRUE(w.world.shell.emitted().empty());
  auto lines = w.journal_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["ev"], "verb");
  EXPECT_EQ(lines[0]["node"], sid('B'));
  EXPECT_EQ(lines[0]["verb"], "move_down");
  EXPECT_TRUE(lines[0]["ts"].is_number_unsigned());

  // A second verb empties the redo history an undo filled.
  ASSERT_TRUE(w.undo().ok);
  // Confirms that there is a redo entry to lose; without it the emptiness check after the next
  // verb would pass even if verbs never touched the redo history.
  ASSERT_EQ(w.doc().redo.size(), 1u);
  ASSERT_TRUE(w.verb(move_down('C')).ok);
  EXPECT_TRUE(w.doc().redo.empty());
  EXPECT_EQ(w.redo().value, (json{{"code", "nothing-to-redo"}}));
}

// The refused targets are the graveyard itself, its sibling and its parent. None of them lies
// strictly below it, so they share one error code.
TEST(VerbTransaction, DeletionOnlyStrictlyBelowTheGraveyard) {
  const json purge = {{"code", "purge-outside-graveyard"}};
  {
    MutationWorld w(kWithGraveyard);
    for (char c : {'G', 'B', 'A'}) {
      EXPECT_EQ(w.verb({{"kind", "delete"}, {"node", sid(c)}}).value, purge) << c;
    }
    // Three refusals in a row must add up to nothing: still revision 1, no undo entry and no
    // journal line.
    EXPECT_EQ(w.doc().revision, 1u);
    EXPECT_TRUE(w.doc().undo.empty());
    EXPECT_TRUE(w.journal_lines().empty());
    CapturedAnswer deeper = w.verb({{"kind", "delete"}, {"node", sid('K')}});
    ASSERT_TRUE(deeper.ok) << deeper.value;
    ASSERT_TRUE(w.verb({{"kind", "delete"}, {"node", sid('H')}}).ok);
    EXPECT_EQ(w.doc().model.node(sid('H')), nullptr);
    // Two deletions succeeded, K and then H, and each raised the revision by one: 1, 2, 3.
    EXPECT_EQ(w.doc().revision, 3u);
  }
  // The default document has no graveyard, so there is no place where deletion is allowed and the
  // answer is the same refusal.
  MutationWorld none;
  EXPECT_EQ(none.verb({{"kind", "delete"}, {"node", sid('B')}}).value, purge);
}

TEST(VerbTransaction, VerbRefusalsLeaveEverythingAsItWas) {
  MutationWorld w;
  // D is the last of A's children and cannot move further down; Z names no node in the document.
  EXPECT_EQ(w.verb(move_down('D')).value, (json{{"code", "already-last"}}));
  EXPECT_EQ(w.verb(move_down('Z')).value["code"], "unknown-node");
  EXPECT_EQ(w.doc().revision, 1u);
  EXPECT_TRUE(w.doc().undo.empty());
  EXPECT_FALSE(w.doc().dirty);
}

// Two's body embeds One. Merging One with its next sibling moves that embed into One's own body,
// so One would embed itself, which the answer spells "One → One". The cycle exists only in the
// model after the merge, so it can't be found by checking the document beforehand.
TEST(VerbTransaction, AnEmbedCycleIsRefusedWithItsTitles) {
  MutationWorld w(
      "# Book <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0A -->\n"
      "## One <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0B -->\n"
      "First.\n"
      "## Two <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0C -->\n"
      "![One](rv://01HZZZZZZZZZZZZZZZZZZZZZ0B)\n");
  const store::OpenDocument before = w.doc();
  CapturedAnswer answer = w.verb(merge('B'));
  EXPECT_EQ(answer.value, (json{{"code", "embed-cycle"}, {"detail", "One → One"}}));
  const store::OpenDocument after = w.doc();
  EXPECT_EQ(after.model, before.model);
  EXPECT_EQ(after.revision, before.revision);
  EXPECT_FALSE(after.dirty);
  EXPECT_TRUE(after.undo.empty());
  // The cycle is answered before the revision bound.
  w.edit([](store::OpenDocument& doc) { doc.revision = base::kMaxSafeInteger; });
  EXPECT_EQ(w.verb(merge('B')).value["code"], "embed-cycle");
}

// Starting one below the bound, the first move takes the revision exactly to the bound and is
// still accepted. The next move is valid in itself, C, B, D to C, D, B, so only the revision can
// refuse it.
TEST(VerbTransaction, TheLastRevisionRefusesAfterTheVerbSucceeded) {
  MutationWorld w;
  w.edit([](store::OpenDocument& doc) { doc.revision = base::kMaxSafeInteger - 1; });
  ASSERT_TRUE(w.verb(move_down('B')).ok);
  const store::OpenDocument before = w.doc();
  EXPECT_EQ(before.revision, base::kMaxSafeInteger);
  EXPECT_EQ(w.verb(move_down('B')).value, (json{{"code", "invalid-target"}, {"detail", "model revision exhausted"}}));
  // The verb's own refusal answers before the revision's.
  EXPECT_EQ(w.verb(move_down('D')).value, (json{{"code", "already-last"}}));
  const store::OpenDocument after = w.doc();
  EXPECT_EQ(after.model, before.model);
  // The single entry comes from the accepted move; the refused ones pushed nothing.
  EXPECT_EQ(after.undo.size(), 1u);
}

TEST(VerbTransaction, MergeOffsets) {
  MergeContext ascii{"b", "h", "Second.\n", 7};
  const struct {
    const char* what;
    std::string body;
    MergeContext context;
    std::optional<size_t> at;
  } cases[] = {
      {"found after the old body", "First.\n\n**B**\nSecond.\n", ascii, 14},
      {"empty absorbed body: the new length", "写作😀\n\n**B**\n", MergeContext{"b", "h", "", 5}, 12},
      {"last occurrence before the old length", "Second.\nx\n", MergeContext{"b", "h", "Second.\n", 9}, std::nullopt},
      {"no occurrence", "First.\n", ascii, std::nullopt},
      {"UTF-16 units after Chinese and an astral character", "写作😀\n\n**B**\nSecond.\n",
       MergeContext{"b", "h", "Second.\n", 5}, 12},
  };
  for (const auto& c : cases) EXPECT_EQ(merge_offset(c.body, c.context), c.at) << c.what;
}

TEST(VerbTransaction, MergeJournalsVerbThenMergeWithItsUtf16Offset) {
  MutationWorld w(
      "# Book <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0A -->\n"
      "## One <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0B -->\n"
      "Intro.\n"
      "### Inner <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0E -->\n"
      "写作😀\n"
      "## Two <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0C -->\n"
      "Second body.\n"
      "## Three <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0D -->\n");
  ASSERT_TRUE(w.verb(merge('B')).ok);
  // The host is One's last descendant, Inner: "写作😀\n\n**Two**\n" (14 UTF-16 units) precedes the text.
  ASSERT_TRUE(w.verb(merge('B')).ok);  // absorbs Three, whose body is empty
  // Each merge writes its "verb" line and then its "merge" line, so the second merge's offset is
  // in lines[3].
  auto lines = w.journal_lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0]["ev"], "verb");
  EXPECT_EQ(lines[0]["verb"], "merge");
  EXPECT_EQ(lines[1]["ev"], "merge");
  EXPECT_EQ(lines[1]["node"], sid('E'));
  EXPECT_EQ(lines[1]["from"], sid('C'));
  EXPECT_EQ(lines[1]["at"], 14);
  EXPECT_EQ(lines[3]["ev"], "merge");
  EXPECT_EQ(lines[3]["from"], sid('D'));
  const std::string host = w.doc().model.node(sid('E'))->body.str();
  // Three has no body to search for, so its offset is the length of the whole new host body, just
  // after the "**Three**" title line.
  EXPECT_EQ(lines[3]["at"], base::utf16_len(host));
  EXPECT_TRUE(host.ends_with("**Three**\n")) << host;

  // A merge context needs a next sibling; without one the verb refuses and nothing is journalled.
  EXPECT_FALSE(merge_context(w.doc().model, sid('B')));
  EXPECT_EQ(w.verb(merge('B')).value, (json{{"code", "no-next-sibling"}}));
  EXPECT_EQ(w.journal_lines().size(), 4u);
}

// With a file in the way of the sidecar folder the append cannot succeed. The verb must still
// answer ok and reach revision 2, because journalling is best effort and its failure shows only in
// the last journal error.
TEST(VerbTransaction, AFailedJournalAppendFailsNothingAndIsKeptAsTheLastError) {
  MutationWorld w;
  (void)journal::take_last_journal_error();
  // A regular file where the sidecar folder belongs.
  std::ofstream(std::filesystem::path(w.world.source()).parent_path() / "Book.rv") << "x";
  CapturedAnswer answer = w.verb(move_down('B'));
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(w.doc().revision, 2u);
  std::optional<std::string> error = journal::take_last_journal_error();
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->starts_with("cannot create sidecar dir: ")) << *error;
}

}  // namespace
}  // namespace scrivlane::mutation
