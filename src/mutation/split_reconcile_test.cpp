/*
 * Runs captures against a document on disk: a first one that splits or swallows sections, then
 * later ones that name it in `extends`. Nearly all calls go through `capture_body_into`, so the
 * stored split records and the replay of answers are exercised along with the reconciling itself.
 * The fixture holds the document, the capture state and its key, and these carry over from one
 * capture to the next within a test. Results are read from the model, the undo history, the reply
 * and the journal file.
 */
#include "mutation/split_reconcile.h"

#include <fstream>

#include <gtest/gtest.h>

#include "base/safe_counter.h"
#include "document/renderer.h"
#include "files/sidecar.h"
#include "mutation/body_capture.h"
#include "store/testing/store_fixture.h"

namespace scrivlane::mutation {
namespace {

using base::Json;
using store::testing::TempDir;

// The chapter that the tests capture into.
constexpr std::string_view kA = "01J000000000000000000000AA";
// The chapter that follows it, which is swallowed when a capture leaves a code fence open.
constexpr std::string_view kB = "01J000000000000000000000BB";

// The ids are written into the heading lines so that tests can name nodes directly. Both chapters
// are second-level headings under the title, so a typed "## " line makes a sibling of the chapter
// and not a child.
std::string fixture_text() {
  return fmt::format(
      "# 书稿 <!-- rv:01J000000000000000000000TT -->\n前言\n"
      "## 第一章 <!-- rv:{} -->\n山😀水\n"
      "## 第二章 <!-- rv:{} -->\n第二章的文字\n",
      kA, kB);
}

// "## 甲\n" and "## 乙\n" typed into the first chapter.
const std::string kSplitText = "山😀水\n## 甲\n甲的字\n## 乙\n乙的字\n";

struct ReconcileTest : ::testing::Test {
  void SetUp() override {
    path = dir.path() + "/书稿.md";
    doc = store::testing::open_on_disk(path, fixture_text());
    // Built after the document is opened, because it needs the session.
    key = CaptureKey{"run-1", doc.session};
  }

  // `revision` numbers the capture, not the model, and `extends` names the earlier capture by that
  // number. A refused reconcile still arrives as a reply with the status Failed, which is why a
  // value is expected in both cases.
  CaptureReply capture(std::string body, uint64_t revision, std::optional<uint64_t> extends = std::nullopt,
                       std::string_view node = kA) {
    auto reply = capture_body_into(
        doc, revisions, key, CaptureBodyPayload{doc.session, std::string(node), std::move(body), revision, extends});
    EXPECT_TRUE(reply.has_value());
    return reply.value_or(CaptureReply{});
  }
  static std::vector<std::string> ids(const CaptureReply& reply) {
    // Throws if the reply holds another kind of result, so it is meant for captures that were
    // modeled.
    return std::get<BodyCaptureReply>(reply.result).new_ids;
  }
  std::string body_of(std::string_view id) const {
    const auto* node = doc.model.node(id);
    return node == nullptr ? "<gone>" : node->body.str();
  }
  std::vector<Json> journal_lines() const {
    std::vector<Json> out;
    // Read anew from disk on each call. Without a file the list is empty.
    std::ifstream in(*files::sidecar_dir(path) + "/journal.jsonl");
    for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
    return out;
  }
  // Splits the first chapter into three sections; answers the two new ids.
  std::vector<std::string> split() {
    // Uses capture number 1, so the next capture in a test is 2 and extends 1.
    CaptureReply first = capture(kSplitText, 1);
    EXPECT_EQ(ids(first).size(), 2u);
    return ids(first);
  }

  TempDir dir;
  std::string path;
  store::OpenDocument doc;
  CaptureRevisionState revisions;
  CaptureKey key;
};

TEST_F(ReconcileTest, SameTextKeepsEveryIdAndJournalsMergesThenTheSplit) {
  const auto earlier = split();
  const uint64_t revision = doc.revision;
  const size_t undo = doc.undo.size();
  const std::string rendered = document::render_document_text(doc.model);
  CaptureReply again = capture(kSplitText, 2, 1);
  EXPECT_EQ(again.status, CaptureStatus::Modeled);
  EXPECT_EQ(ids(again), earlier);
  EXPECT_TRUE(std::get<BodyCaptureReply>(again.result).structure_changed);
  EXPECT_EQ(doc.revision, revision + 1);
  // Even an unchanged text is a full step: the revision rises and the edit can be undone.
  EXPECT_EQ(doc.undo.size(), undo + 1);
  EXPECT_EQ(document::render_document_text(doc.model), rendered);
  auto lines = journal_lines();
  ASSERT_EQ(lines.size(), 4u);  // the first split, then two merges and the split in one append
  EXPECT_EQ(lines[1]["ev"], "merge");
  EXPECT_EQ(lines[1]["from"], earlier[0]);
  EXPECT_EQ(lines[1]["at"], 10);  // "山😀水\n## 甲\n" is 10 UTF-16 units
  EXPECT_EQ(lines[2]["from"], earlier[1]);
  EXPECT_EQ(lines[3]["ev"], "split-by-edit");
  EXPECT_EQ(lines[3]["new"][0]["id"], earlier[0]);
  EXPECT_EQ(lines[3]["new"][1]["id"], earlier[1]);
  // The new capture keeps its own record: a further capture extends it.
  CaptureReply third = capture(kSplitText, 3, 2);
  // Capture 3 extends 2 and not 1, which works only if the reconciled capture left a record under
  // its own number.
  EXPECT_EQ(ids(third), earlier);
}

// A chain in which each capture extends the one before it, so the record in force is the one of
// the latest split and not of the first.
TEST_F(ReconcileTest, DeletedAddedAndRemovedHeadingLines) {
  const auto earlier = split();
  // One heading line deleted: its text lands in the first.
  CaptureReply fewer = capture("山😀水\n## 甲\n甲的字\n乙的字\n", 2, 1);
  EXPECT_EQ(ids(fewer), std::vector<std::string>{earlier[0]});
  EXPECT_EQ(body_of(earlier[0]), "甲的字\n乙的字\n");
  EXPECT_EQ(doc.model.node(earlier[1]), nullptr);
  // A heading line added: the earlier id and one fresh id, in outline order.
  CaptureReply more = capture("山😀水\n## 甲\n甲的字\n## 丙\n丙的字\n", 3, 2);
  ASSERT_EQ(ids(more).size(), 2u);
  EXPECT_EQ(ids(more)[0], earlier[0]);
  // The record of capture 2 has one entry, so just the first heading gets an earlier id. The id
  // that was merged away is not brought back.
  EXPECT_NE(ids(more)[1], earlier[1]);
  EXPECT_EQ(body_of(ids(more)[1]), "丙的字\n");
  // Every heading line deleted: the section holds the whole text and no record is kept.
  const size_t lines_before = journal_lines().size();
  CaptureReply none = capture("山😀水\n甲乙丙\n", 4, 3);
  EXPECT_TRUE(ids(none).empty());
  EXPECT_EQ(body_of(kA), "山😀水\n甲乙丙\n");
  auto lines = journal_lines();
  // The record of capture 3 has two entries and the new text no headings, so the split event is
  // left out.
  ASSERT_EQ(lines.size(), lines_before + 2);  // two merges, no split
  EXPECT_EQ(lines.back()["ev"], "merge");
  EXPECT_EQ(take_split_record(revisions, key, kA, 4), nullptr);
  // So extending it is a plain capture.
  CaptureReply plain = capture("山😀水\n## 丁\n", 5, 4);
  EXPECT_EQ(ids(plain).size(), 1u);
}

TEST_F(ReconcileTest, RefusalsNameTheirReasonAndChangeNothing) {
  struct Case {
    const char* name;
    std::function<void(ReconcileTest&, const std::vector<std::string>&)> change;
    std::string reason;  // "{0}" the first new id
  };
  const std::vector<Case> cases = {
      {"edited split-off section",
       [](ReconcileTest& t, const auto& ids) { t.doc.model.node(ids[0])->body = base::SharedText("改了\n"); },
       "{0} was changed after the split"},
      {"moved split-off section",
       [](ReconcileTest& t, const auto& ids) {
         // Puts the last section behind the second chapter: A, first, second, B becomes A, first,
         // B, second. The bodies are unchanged, so it is the order check that has to notice.
         auto& root = t.doc.model.node("01J000000000000000000000TT")->children;
         std::erase(root, ids[1]);
         root.push_back(ids[1]);
       },
       "the sections the split made were moved or removed"},
      {"parent gone",
       [](ReconcileTest& t, const auto&) {
         // The chapter stays in the node map and only leaves its parent's list, which is enough
         // for the outline to lose it.
         std::erase(t.doc.model.node("01J000000000000000000000TT")->children, std::string(kA));
       },
       "the parent is gone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // The capture state is not part of `SetUp`, so its key is dropped here to let the numbering
    // start at 1 again for the next case.
    revisions.lock()->key.reset();
    const auto earlier = split();
    c.change(*this, earlier);
    // Taken after the tampering, so that the comparison below shows what the refused capture did
    // and nothing else.
    const document::Document before = doc.model;
    const uint64_t revision = doc.revision;
    const size_t undo = doc.undo.size();
    CaptureReply refused = capture(kSplitText, 2, 1);
    ASSERT_EQ(refused.status, CaptureStatus::Failed);
    std::string reason = c.reason;
    if (auto at = reason.find("{0}"); at != std::string::npos) reason.replace(at, 3, earlier[0]);
    EXPECT_EQ(refused.error, ipc::V2CommandError::with_detail("split-conflict", reason));
    EXPECT_EQ(doc.model, before);
    EXPECT_EQ(doc.revision, revision);
    EXPECT_EQ(doc.undo.size(), undo);
    // Recorded as failed, and the record is listed under the new revision too.
    EXPECT_NE(take_split_record(revisions, key, kA, 2), nullptr);
    // The same number sent again is answered with the recorded failure.
    CaptureReply replay = capture(kSplitText, 2, 1);
    EXPECT_EQ(replay.error, refused.error);
  }
}

TEST_F(ReconcileTest, SwallowedTextChangedOrUnreadableRegion) {
  // The capture leaves a fence open and swallows the second chapter.
  capture("山\n```\n", 1);
  SharedSplitRecord record = take_split_record(revisions, key, kA, 1);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->absorbed, std::vector<std::string>{std::string(kB)});
  // The captured text takes the first 8 bytes: 3 for "山", 3 for the fence and 2 line breaks. What
  // follows is the swallowed chapter.
  const std::string tail = body_of(kA).substr(std::string("山\n```\n").size());
  ASSERT_EQ(tail.size(), record->tail_length);
  const auto expected = ipc::V2CommandError::with_detail(
      "split-conflict", fmt::format("the text of the absorbed sections {} was changed", kB));
  // The swallowed text edited; then a tail of the right length starting inside a character.
  uint64_t revision = 1;
  // With T the tail's length, the first body is 8 + T + 3 bytes long, so its last T bytes start at
  // 11 and have another digest. The second has 6 + T - 1 bytes and the start falls on byte 5, the
  // third byte of "汉". Both captures extend 1, since the failed one does not use up that record.
  for (const std::string& body : {"山\n```\n" + tail + "多", "前汉" + tail.substr(1)}) {
    doc.model.node(kA)->body = base::SharedText(body);
    CaptureReply changed = capture("山\n```\n", ++revision, 1);
    EXPECT_EQ(changed.error, expected) << changed.to_json();
  }

  // Built by hand and passed in directly. The error therefore still has its code and reason in one
  // text, while a capture reply carries them as code and detail.
  auto unreadable = std::make_shared<SplitRecord>();
  unreadable->parent = std::string(kA);
  unreadable->unreadable = true;
  auto refused = reconcile_split_capture(doc, kA, "x\n", *unreadable);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "rv:split-conflict the region the capture made could not be read back as its text");
}

TEST_F(ReconcileTest, ClosingTheFenceRestoresTheSwallowedSection) {
  CaptureReply swallowed = capture("山\n```\n", 1);
  EXPECT_EQ(doc.model.node(kB), nullptr);
  // The swallowed text is put back behind the closed fence, where its heading line is read as a
  // heading again. That line still carries its marker, so the chapter returns under its old id.
  CaptureReply closed = capture("山\n```\n代码\n```\n", 2, 1);
  EXPECT_EQ(closed.status, CaptureStatus::Modeled);
  ASSERT_NE(doc.model.node(kB), nullptr);
  EXPECT_EQ(body_of(kB), "第二章的文字\n");
  EXPECT_EQ(body_of(kA), "山\n```\n代码\n```\n");
}

// Both later texts leave the fence open, so the tail stays in the chapter's body and can be
// compared. The line break is added for the first and not doubled for the second, and both end in
// the same body.
TEST_F(ReconcileTest, SeparatorOnlyWhenTheTextLacksAFinalLineBreak) {
  CaptureReply swallowed = capture("山\n```\n", 1);
  ASSERT_EQ(swallowed.status, CaptureStatus::Modeled);
  const std::string tail = body_of(kA).substr(std::string("山\n```\n").size());
  CaptureReply without = capture("山\n```\n代码", 2, 1);
  ASSERT_EQ(without.status, CaptureStatus::Modeled);
  EXPECT_EQ(body_of(kA), "山\n```\n代码\n" + tail);
  CaptureReply with = capture("山\n```\n代码\n", 3, 2);
  ASSERT_EQ(with.status, CaptureStatus::Modeled);
  EXPECT_EQ(body_of(kA), "山\n```\n代码\n" + tail);
}

TEST_F(ReconcileTest, ExhaustedRevisionAndEmbedCycleRefuseEvenTheSameText) {
  split();
  // The text itself would be accepted here, so the refusal comes from the revision alone.
  doc.revision = base::kMaxSafeInteger;
  CaptureReply exhausted = capture(kSplitText, 2, 1);
  EXPECT_EQ(exhausted.error, ipc::V2CommandError::with_detail("invalid-target", "model revision exhausted"));
  doc.revision = 10;
  // The section embeds itself, the shortest possible cycle. It extends 1 again because capture 2
  // was refused and made no new split.
  CaptureReply cycle = capture(fmt::format("山 ![自己](rv://{})\n## 甲\n甲的字\n## 乙\n乙的字\n", kA), 3, 1);
  ASSERT_EQ(cycle.status, CaptureStatus::Failed);
  EXPECT_EQ(cycle.error->code, "embed-cycle");
  // The cycle is found before the revision is raised.
  EXPECT_EQ(doc.revision, 10u);
}

// The two unmarked headings take the earlier ids. The third keeps the id it was typed with, which
// is not in the record, and that alone switches the event to plain strings.
TEST_F(ReconcileTest, ForeignMarkedHeadingGivesThePlainIdList) {
  const auto earlier = split();
  // A typed heading line carrying an id of its own that the earlier split did not make.
  const std::string text =
      "山😀水\n## 甲\n甲的字\n## 乙\n乙的字\n## 外 <!-- rv:01J000000000000000000000ZZ -->\n外的字\n";
  CaptureReply reply = capture(text, 2, 1);
  ASSERT_EQ(reply.status, CaptureStatus::Modeled) << reply.to_json();
  auto lines = journal_lines();
  ASSERT_EQ(lines.back()["ev"], "split-by-edit");
  EXPECT_TRUE(lines.back()["new"].is_array());
  for (const auto& entry : lines.back()["new"]) EXPECT_TRUE(entry.is_string());
}

TEST(SpliceChildren, ReplacesTheRemovedIdInPlace) {
  // The removed id stands in the middle, so a wrong insertion point would show on either side.
  std::vector<document::NodeId> children{"a", "x", "d"};
  splice_children(children, "x", {"b", "c"});
  EXPECT_EQ(children, (std::vector<document::NodeId>{"a", "b", "c", "d"}));
}

}  // namespace
}  // namespace scrivlane::mutation
