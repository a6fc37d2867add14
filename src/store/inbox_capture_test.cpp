/*
 * Runs capture_to_inbox and split_captured_text on a document in a temporary directory and
 * compares model, history, file and journal with what they should be. The fixture works on a bare
 * DocumentSlot from a single thread, so no lock is taken. Tests that need another outline call
 * open() again, and expect_refused covers refusals that must leave a clean document as it was.
 * Other failures are provoked by setting flags or the revision, by a foreign file at the
 * document's path, or by a fault plan.
 */
#include "store/inbox_capture.h"

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "document/parser.h"
#include "document/renderer.h"
#include "files/observation_registry.h"
#include "platform/fault_plan.h"
#include "store/testing/store_fixture.h"

namespace scrivlane::store {
namespace {

using platform::FileOp;
using ::testing::HasSubstr;
using testing::open_on_disk;
using testing::read_text;
using testing::sample_document_text;
using ::testing::StartsWith;
using testing::TempDir;

// The inbox's id in the sample document and in the outlines below that bring their own inbox.
constexpr std::string_view kInbox = "01HZZZZZZZZZZZZZZZZZZZZZ0D";
constexpr std::string_view kGrave = "01HZZZZZZZZZZZZZZZZZZZZZ0E";

class InboxCaptureTest : public ::testing::Test {
 protected:
  // May be called again within a test: the slot then holds a newly opened document, so history,
  // revision and flags start over.
  void open(std::string_view text) {
    path_ = dir_ / "Book.md";
    slot_.set_open(open_on_disk(path_, text));
  }
  void SetUp() override { open(sample_document_text()); }
  OpenDocument& doc() { return *slot_.open(); }
  base::Result<CaptureResult> capture(std::string_view text, std::string_view kind = "idea",
                                      std::optional<std::string_view> source = "typed-self") {
    return capture_to_inbox(slot_, text, kind, source);
  }
  std::string journal() { return read_text(dir_ / "Book.rv/journal.jsonl"); }

  // The capture was refused with `text` and nothing changed: model, revision, flags, file.
  void expect_refused(std::string_view captured, std::string_view error) {
    // A copy, because doc().model is the live object the capture might change.
    document::Document before = doc().model;
    const uint64_t revision = doc().revision;
    auto result = capture(captured);
    ASSERT_FALSE(result.has_value()) << captured;
    EXPECT_EQ(result.error().text(), error) << captured;
    EXPECT_EQ(doc().model, before);
    EXPECT_EQ(doc().revision, revision);
    // This and the empty history below hold only for a document that was clean and without undo
    // steps, so callers must start from one.
    EXPECT_FALSE(doc().dirty);
    EXPECT_TRUE(doc().undo.empty());
    // Compares with the old model's rendering, so the document on disk must already be in the form
    // the renderer writes.
    EXPECT_EQ(read_text(path_), document::render_document_text(before));
  }

  TempDir dir_;
  std::string path_;
  DocumentSlot slot_;
};

TEST_F(InboxCaptureTest, NoteIsSavedAtOnceAsTheInboxsLastChild) {
  auto first = capture("An idea");
  ASSERT_TRUE(first.has_value()) << first.error().text();
  // The first line is "  Why?\r"; its blanks and CR go. Passing nullopt leaves the event without a
  // source.
  auto second = capture("  Why?\r\n   second line  \n\n third line   ", "question", std::nullopt);
  ASSERT_TRUE(second.has_value()) << second.error().text();

  const document::Node* inbox = doc().model.node(kInbox);
  ASSERT_EQ(inbox->children, (std::vector<document::NodeId>{first->id, second->id}));
  const document::Node* a = doc().model.node(first->id);
  EXPECT_EQ(a->title, "An idea");
  EXPECT_EQ(a->body.view(), "");
  // The sample's inbox is a level-2 section, so its notes are at level 3.
  EXPECT_EQ(a->level, 3);
  EXPECT_FALSE(a->aside);
  const document::Node* q = doc().model.node(second->id);
  EXPECT_EQ(q->title, "\xEF\xBC\x9FWhy?");
  // Only the outer ends of the rest are trimmed: the two blanks after "second line" and the one
  // before "third line" remain.
  EXPECT_EQ(q->body.view(), "second line  \n\n third line\n");

  EXPECT_EQ(read_text(path_), document::render_document_text(doc().model));
  EXPECT_FALSE(doc().dirty);
  // The document opens at revision 1, and each of the two captures adds one.
  EXPECT_EQ(doc().revision, 3u);
  EXPECT_EQ(doc().undo.size(), 2u);
  EXPECT_EQ(second->snapshot.epoch, doc().session);
  EXPECT_GT(second->snapshot.rev, first->snapshot.rev);

  std::string lines = journal();
  // The JSON library sorts object keys, so chars, ev, kind, node and src stand side by side in
  // this order and can be matched as one string.
  EXPECT_THAT(lines, HasSubstr("\"chars\":0,\"ev\":\"capture\",\"kind\":\"idea\",\"node\":\"" + first->id +
                               "\",\"src\":\"typed-self\","));
  // The 27 units are 13 for "second line" with its two blanks, 2 line feeds, 11 for " third line"
  // and the final line feed.
  EXPECT_THAT(lines,
              HasSubstr("\"chars\":27,\"ev\":\"capture\",\"kind\":\"question\",\"node\":\"" + second->id + "\","));
}

// The journal counts the body as parsed: the save then refreshes the link's label to its target's
// title ("Two", one UTF-16 unit shorter than the label captured), which the count must not see.
TEST_F(InboxCaptureTest, JournalCountsTheBodyBeforeTheSaveRefreshesItsLinks) {
  auto note = capture("Ref\nsee [旧的标签](rv://01HZZZZZZZZZZZZZZZZZZZZZ0C).");
  ASSERT_TRUE(note.has_value()) << note.error().text();
  EXPECT_EQ(doc().model.node(note->id)->body.view(), "see [Two](rv://01HZZZZZZZZZZZZZZZZZZZZZ0C).\n");
  EXPECT_THAT(journal(), HasSubstr("\"chars\":45,\"ev\":\"capture\",\"kind\":\"idea\",\"node\":\"" + note->id + "\","));
}

TEST_F(InboxCaptureTest, TitleAndBodySplit) {
  // The less obvious cases: "Question" with a capital is not the question kind; blank text of that
  // kind still gets the mark; a lone CR joins title pieces and does not start a body; the
  // ideographic space U+3000 is trimmed like other white space.
  struct Case {
    std::string_view text, kind, title, body;
  } cases[] = {
      {"", "idea", "", ""},
      {" \t\n  ", "question", "\xEF\xBC\x9F", ""},
      {"Idea", "Question", "Idea", ""},
      {"a\rb\n", "idea", "a b", ""},
      {"\u3000全角\u3000\n正文", "idea", "全角", "正文\n"},
  };
  for (const auto& c : cases) {
    CapturedNote note = split_captured_text(c.text, c.kind);
    EXPECT_EQ(note.title, c.title) << c.text;
    EXPECT_EQ(note.body, c.body) << c.text;
  }
}

TEST_F(InboxCaptureTest, MissingInboxIsCreatedAndTheNoteGoesBelowIt) {
  open("# Book <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0A -->\n## One <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0B -->\n");
  auto note = capture("first");
  ASSERT_TRUE(note.has_value()) << note.error().text();
  // The new inbox gets a fresh id, so the test has to find it by its role.
  auto inbox_id = document::find_role_node(doc().model, document::NodeRole::Inbox);
  ASSERT_TRUE(inbox_id.has_value());
  const document::Node* inbox = doc().model.node(*inbox_id);
  EXPECT_EQ(inbox->title, "收集箱");
  EXPECT_TRUE(inbox->aside);
  EXPECT_EQ(inbox->level, 2);
  // The inbox is added after "One", as the last section of the book.
  EXPECT_EQ(doc().model.node("01HZZZZZZZZZZZZZZZZZZZZZ0A")->children.back(), *inbox_id);
  EXPECT_EQ(inbox->children, std::vector<document::NodeId>{note->id});
  EXPECT_EQ(doc().model.node(note->id)->level, 3);
}

TEST_F(InboxCaptureTest, NoteTakesTheLevelOfTheInboxsLastChild) {
  open(
      "# Book <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0A -->\n"
      "## 收集箱 <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0D aside role=inbox -->\n"
      "#### Deep <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0F -->\n");
  auto note = capture("x");
  ASSERT_TRUE(note.has_value()) << note.error().text();
  // "Deep" skips a level, standing at 4 under a level-2 inbox. The note follows it to 4 and does
  // not take 3, the level a childless inbox would give.
  EXPECT_EQ(doc().model.node(note->id)->level, 4);
  EXPECT_EQ(*doc().model.node(note->id)->parent, kInbox);
}

TEST_F(InboxCaptureTest, TextThatWouldBreakTheOutlineIsRefused) {
  const std::string swallowed =
      "rv:verb-invariant the captured note: would land inside a fence, comment or raw block left open";
  // In the first four cases the note leaves a block open, so the heading of the section after the
  // inbox would be read as that block's content. In the last one a level-1 heading ends the
  // level-2 inbox, and the following section would move under it.
  struct Case {
    std::string_view text;
    std::string error;
  } cases[] = {
      {"Note\n```\nunclosed fence",
       "rv:verb-invariant 「Note」 ends inside an open code block: the captured note would hide 「坟场」"},
      {"Note\n<pre>\nraw",
       "rv:verb-invariant 「Note」 ends inside an open HTML block: the captured note would hide 「坟场」"},
      {"Note\n<?php open",
       "rv:verb-invariant 「Note」 ends inside an open HTML block: the captured note would hide 「坟场」"},
      {"Note\n<![CDATA[ open",
       "rv:verb-invariant 「Note」 ends inside an open HTML block: the captured note would hide 「坟场」"},
      {"Note\n# Bigger heading\ntext", "rv:verb-invariant the captured note would move 「坟场」"},
  };
  // One document serves all the cases because a refusal leaves it unchanged.
  for (const auto& c : cases) expect_refused(c.text, c.error);

  // A note whose own heading lands in a block left open earlier keeps the invariant check's text.
  open(
      "# Book <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0A -->\n"
      "## 收集箱 <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0D aside role=inbox -->\n"
      "### Old <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0F -->\n```\nleft open\n");
  // The fence is open before the note begins, so the note's own heading line would be read as code
  // inside "Old".
  expect_refused("new", swallowed + " in 「Old」");
}

// Heading lines the load makes of a setext heading or an indented "#" line are read as the load
// reads them: the note is saved in the form the next open reads back as it is.
TEST_F(InboxCaptureTest, SetextAndIndentedHeadingsInANoteAreReadAsTheLoadReadsThem) {
  // A level-1 setext heading closes the title node, as "# x" does.
  expect_refused("Note\nShe left.\n===\nMore.", "rv:verb-invariant the captured note would move 「坟场」");

  // The note is at level 3, so the "####" line, indented by two blanks, opens a level-4 section
  // inside it and takes "More." as its body.
  auto note = capture("Note\nLine.\n\n  #### Deeper\nMore.");
  ASSERT_TRUE(note.has_value()) << note.error().text();
  const document::Node* made = doc().model.node(note->id);
  ASSERT_EQ(made->children.size(), 1u);
  const document::Node* deeper = doc().model.node(made->children[0]);
  EXPECT_EQ(deeper->title, "Deeper");
  EXPECT_EQ(deeper->level, 4);
  // The blank line before the heading stays with the note's own body.
  EXPECT_EQ(made->body.view(), "Line.\n\n");
  EXPECT_EQ(deeper->body.view(), "More.\n");
  const std::string file = read_text(path_);
  document::Document reopened = document::parse_document(file, doc().root_title, true);
  // A load that had to change the text would set this flag, and the file would then differ from
  // what was captured.
  EXPECT_FALSE(reopened.rewritten) << file;
  // Compares ids in outline order, so the note and its inner section must keep both their identity
  // and their place through the file.
  EXPECT_EQ(reopened.subtree_ids(document::kRootId), doc().model.subtree_ids(document::kRootId));
}

TEST_F(InboxCaptureTest, ChildlessInboxAtLevelSixIsRefused) {
  // A note below this inbox would need level 7, while Markdown headings end at 6.
  open(
      "# Book <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0A -->\n"
      "###### 收集箱 <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0D aside role=inbox -->\n");
  expect_refused("note", "inbox nested too deep");
}

TEST_F(InboxCaptureTest, GuardsRefuseAndChangeNothing) {
  doc().conflict_held = true;
  expect_refused("x", "rv:conflict-held");
  doc().conflict_held = false;
  // One more step would leave the range of safe integers, so the capture has to stop before it
  // installs anything.
  doc().revision = base::kMaxSafeInteger;
  auto exhausted = capture("x");
  ASSERT_FALSE(exhausted.has_value());
  EXPECT_EQ(exhausted.error().text(), "model revision exhausted");
  EXPECT_EQ(doc().revision, base::kMaxSafeInteger);
  EXPECT_TRUE(doc().undo.empty());

  // Kept for last: slot_.open() is null from here on, and doc() would dereference it.
  ASSERT_TRUE(slot_.mark_transition(1).has_value());
  EXPECT_EQ(capture("x").error().text(), "rv:transition-in-progress");
}

TEST_F(InboxCaptureTest, ForeignChangeIsRefusedAndHeld) {
  // Changes the file behind the open document, so the save inside the capture is what discovers
  // the conflict.
  testing::write_foreign_in_place(path_, "# Theirs\n");
  document::Document before = doc().model;
  auto result = capture("x");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text(), "rv:external-change");
  EXPECT_EQ(doc().model, before);
  // The conflict outlasts the rollback: model, history and revision go back, while the flag and
  // the observation stay for whoever resolves it.
  EXPECT_TRUE(doc().conflict_held);
  EXPECT_EQ(doc().held_observation->observed_hash, base::sha256_text("# Theirs\n"));
  EXPECT_TRUE(doc().undo.empty());
  // The install had raised it to 2 before the save failed.
  EXPECT_EQ(doc().revision, 1u);
  EXPECT_EQ(read_text(path_), "# Theirs\n");
}

// The 101st step, captured and rolled back by a failed save, leaves the history exactly as it was.
TEST_F(InboxCaptureTest, FailedSaveRollsTheCaptureBackCompletely) {
  // Fills the history to its limit, so that one more step pushes the oldest out and the rollback
  // has to bring it back.
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(capture("n" + std::to_string(i)).has_value());
  // Planted by hand, because the captures above leave redo empty and a lost entry would go
  // unnoticed.
  doc().redo.push_back(UndoEntry{});
  // The captures end clean; starting from true shows that the rollback restores the old value and
  // does not simply clear the flag.
  doc().dirty = true;
  ASSERT_EQ(doc().undo.size(), 100u);
  const document::Document oldest = doc().undo.front().prior_model;
  const document::Document model = doc().model;
  const uint64_t revision = doc().revision;
  const std::string on_disk = read_text(path_);

  platform::ScopedFaultPlan plan;
  // Lets the temporary file be written and fails the step that would put it in the document's
  // place, so the old file must survive whole.
  plan.fail(FileOp::Rename, ".tmp~", EIO);
  auto result = capture("the 101st");
  ASSERT_FALSE(result.has_value());
  EXPECT_THAT(result.error().text(), StartsWith("rv:write-failed " + path_ + " at rename: "));
  EXPECT_EQ(doc().model, model);
  EXPECT_EQ(doc().revision, revision);
  EXPECT_TRUE(doc().dirty);
  ASSERT_EQ(doc().undo.size(), 100u);
  // The count alone would also be right if the oldest step were lost and the new one kept, so the
  // front entry is compared too.
  EXPECT_EQ(doc().undo.front().prior_model, oldest);
  EXPECT_EQ(doc().redo.size(), 1u);
  EXPECT_EQ(read_text(path_), on_disk);
  // The event is appended only after a successful save.
  EXPECT_THAT(journal(), ::testing::Not(HasSubstr("the 101st")));
}

}  // namespace
}  // namespace scrivlane::store
