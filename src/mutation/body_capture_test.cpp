/*
 * Drives capture_body_into on a small document opened from a temporary folder, without the caller
 * guard and the lock that apply_body_capture adds. A capture goes in through the fixture's helper,
 * and the tests then look at the places it can leave traces: the reply, the model, the undo
 * history, the journal file and the split records. The fixture's revision state lives through a
 * whole test, so the revision numbers matter: they decide whether a capture is applied, replayed,
 * superseded or refused. The last two tests need no file and check the digest's byte layout and
 * the trimming of the history.
 */
#include "mutation/body_capture.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/safe_counter.h"
#include "document/renderer.h"
#include "files/sidecar.h"
#include "journal/last_journal_error.h"
#include "mutation/split_record.h"
#include "mutation/testing/mutation_world.h"
#include "store/testing/store_fixture.h"

namespace scrivlane::mutation {
namespace {

using base::Json;
using store::testing::TempDir;

// kA and kB are level 2 siblings and kC is level 3 under kB. A block left open in kA therefore
// reaches both others, and a level 1 or 2 heading typed into kB takes kC over.
constexpr std::string_view kA = "01J000000000000000000000AA";
constexpr std::string_view kB = "01J000000000000000000000BB";
constexpr std::string_view kC = "01J000000000000000000000CC";

// Chinese text and an astral character, so that byte, scalar and UTF-16 offsets all differ.
std::string fixture_text() {
  return fmt::format(
      "# 书稿 <!-- rv:01J000000000000000000000TT -->\n前言\n"
      "## 第一章 <!-- rv:{} -->\n山😀水\n"
      "## 第二章 <!-- rv:{} -->\n第二章的文字\n"
      "### 一节 <!-- rv:{} -->\n节的文字\n",
      kA, kB, kC);
}

// The helper sends doc.session in the payload but keys the ledger by `key`, whose session starts
// at 0. A test therefore copies doc.session into the key after SetUp and before its first capture.
struct BodyCaptureTest : ::testing::Test {
  // Also called by hand to start a loop case from the fixture text. It leaves `revisions` alone,
  // so those cases rely on the new open having a session of its own: under the same key, revision
  // 1 with another text would be refused. The pending journal error is taken away so that one from
  // an earlier test can't satisfy a later check.
  void SetUp() override {
    path = dir.path() + "/书稿.md";
    doc = store::testing::open_on_disk(path, fixture_text());
    (void)journal::take_last_journal_error();
  }

  std::expected<CaptureReply, ipc::V2CommandError> capture(std::string_view node, std::string body, uint64_t revision,
                                                           std::optional<uint64_t> extends = std::nullopt) {
    return capture_body_into(doc, revisions, key,
                             CaptureBodyPayload{doc.session, std::string(node), std::move(body), revision, extends});
  }

  // Gives a visible marker for a missing section, so that a comparison fails with readable text
  // instead of dereferencing null.
  std::string body_of(std::string_view id) const {
    const auto* node = doc.model.node(id);
    return node == nullptr ? "<gone>" : node->body.str();
  }

  // A journal that was not written yet can't be opened, the loop then reads nothing, and the
  // result is empty rather than an error.
  std::vector<Json> journal_lines() const {
    std::vector<Json> out;
    std::ifstream in(*files::sidecar_dir(path) + "/journal.jsonl");
    for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
    return out;
  }

  // std::get throws when the reply holds another kind of result, so this is for replies that are
  // expected to be modeled.
  static const BodyCaptureReply& body_result(const CaptureReply& reply) {
    return std::get<BodyCaptureReply>(reply.result);
  }

  // Declared first so that it is destroyed last, after the document whose file lies in it.
  TempDir dir;
  std::string path;
  store::OpenDocument doc;
  CaptureRevisionState revisions;
  CaptureKey key{"run-1", 0};
};

TEST_F(BodyCaptureTest, UnchangedBodyKeepsRevisionAndHistoryAndSetsDirty) {
  key.session = doc.session;
  const uint64_t revision = doc.revision;
  // The same text that the fixture gives kA, so there is nothing to change in the model.
  auto reply = capture(kA, "山😀水\n", 1);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, CaptureStatus::Modeled);
  EXPECT_FALSE(body_result(*reply).structure_changed);
  EXPECT_TRUE(body_result(*reply).new_ids.empty());
  EXPECT_EQ(doc.revision, revision);
  EXPECT_TRUE(doc.dirty);
  EXPECT_TRUE(doc.undo.empty());
  EXPECT_TRUE(journal_lines().empty());
  // The reply's members, in order.
  const std::string json = reply->to_json();
  // The comparison stops where the snapshot's own members begin. Doubled braces stand for single
  // ones in a fmt string.
  EXPECT_TRUE(json.starts_with(fmt::format(
      R"({{"session":{},"node":"{}","revision":1,"status":"modeled","error":null,"result":{{"structureChanged":false,"newIds":[],"snapshot":{{)",
      doc.session, kA)))
      << json;
}

TEST_F(BodyCaptureTest, TypedHeadingSplitsOnceWithUtf16OffsetsAndOneUndoStep) {
  key.session = doc.session;
  const document::Document before = doc.model;
  const uint64_t revision = doc.revision;
  const std::string text = "山😀水\n## 新的一节\n尾巴😀\n";
  auto reply = capture(kA, text, 1);
  ASSERT_TRUE(reply.has_value());
  ASSERT_EQ(reply->status, CaptureStatus::Modeled);
  const auto& result = body_result(*reply);
  EXPECT_TRUE(result.structure_changed);
  ASSERT_EQ(result.new_ids.size(), 1u);
  const std::string fresh = result.new_ids[0];
  EXPECT_EQ(body_of(kA), "山😀水\n");
  EXPECT_EQ(body_of(fresh), "尾巴😀\n");
  // The typed heading has kA's level, 2, so the new section is kA's sibling and not its child.
  EXPECT_EQ(doc.model.node(fresh)->parent, doc.model.node(kA)->parent);
  EXPECT_EQ(doc.revision, revision + 1);
  ASSERT_EQ(doc.undo.size(), 1u);
  // The undo step holds the whole model from before the split, so undoing it also removes the new
  // section.
  EXPECT_EQ(document::render_document_text(doc.undo.back().prior_model), document::render_document_text(before));

  // "山😀水\n" is 5 UTF-16 units (4 scalars, 12 bytes); "## 新的一节\n" 8 units; "尾巴😀\n" 5.
  auto lines = journal_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["ev"], "split-by-edit");
  EXPECT_EQ(lines[0]["node"], kA);
  // The offsets count into the typed text, not into the new body: the heading starts at 5, its
  // body at 5 + 8 = 13, and the region ends at 13 + 5 = 18. Bytes would give 12 for the first.
  EXPECT_EQ(lines[0]["new"], Json::parse(fmt::format(R"([{{"id":"{}","from":5,"bodyFrom":13,"to":18}}])", fresh)));

  SharedSplitRecord record = take_split_record(revisions, key, kA, 1);
  ASSERT_NE(record, nullptr);
  ASSERT_EQ(record->entries.size(), 1u);
  EXPECT_EQ(record->entries[0].from, 5u);
  EXPECT_EQ(record->entries[0].body_from, 13u);
  EXPECT_EQ(record->entries[0].id, fresh);
  // kB and kC are still sections of their own, so nothing was absorbed and there is no tail.
  EXPECT_TRUE(record->absorbed.empty());
  EXPECT_EQ(record->tail_length, 0u);

  // The same capture again answers the recorded outcome and changes nothing.
  auto again = capture(kA, text, 1);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(body_result(*again).new_ids, result.new_ids);
  EXPECT_TRUE(body_result(*again).structure_changed);
  EXPECT_EQ(doc.revision, revision + 1);
  EXPECT_EQ(doc.undo.size(), 1u);
  // A replay builds its snapshot anew, so the snapshot's rev moves on although doc.revision stays.
  EXPECT_GT(body_result(*again).snapshot.rev, result.snapshot.rev);
}

TEST_F(BodyCaptureTest, LinesThatAreNoHeadingsDoNotSplit) {
  key.session = doc.session;
  uint64_t revision = 0;
  // In turn: a heading line inside a closed fence, seven signs where six are the most, no space
  // after the sign, and a heading line inside an HTML block. The revision goes up with the text,
  // since the same number with another body would be a conflict.
  for (const std::string text :
       {"山\n```\n## 代码里\n```\n", "####### 七个\n", "#x 不是\n", "<div>\n## 块里\n</div>\n"}) {
    SCOPED_TRACE(text);
    auto reply = capture(kA, text, ++revision);
    ASSERT_TRUE(reply.has_value());
    EXPECT_FALSE(body_result(*reply).structure_changed);
    EXPECT_EQ(body_of(kA), text);
  }
  // The bodies did change, but a capture that leaves the outline as it is pushes no undo step.
  EXPECT_TRUE(doc.undo.empty());
}

// Headings the load makes of lines that are not column-0 "#" lines split the section as a typed
// "## x" does, written as the load writes them, and the model reads back from its own text as it
// is: the section after them takes 第二章's child 一节, as the next open would.
TEST_F(BodyCaptureTest, SetextAndIndentedHeadingsSplitAsTheLoadReadsThem) {
  struct Case {
    std::string typed;
    std::string heading;  // the new section's heading line before its marker
    uint8_t level;
    uint64_t from, body_from;  // UTF-16 units
  };
  // `from` is where the typed heading starts, leading spaces included, and `body_from` lies past a
  // setext underline. In the first case "前\n\n" is 3 units, "She left.\n" 10 and "---\n" 4, so the
  // body starts at 17.
  const Case cases[] = {
      {"前\n\nShe left.\n---\nMorning came.\n", "## She left.", 2, 3, 17},
      {"前\n\nShe left.\n=====\nMorning came.\n", "# She left.", 1, 3, 19},
      {"前\n\n  ## She left.  \nMorning came.\n", "## She left.", 2, 3, 20},
      {"She left.\n---\nMorning came.\n", "## She left.", 2, 0, 14},
      {" ### She left.\nMorning came.\n", "### She left.", 3, 0, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    SetUp();
    key.session = doc.session;
    // The cases share one path and so one journal file; lines are counted from here on.
    const size_t lines_before = journal_lines().size();
    auto reply = capture(kB, c.typed, 1);
    ASSERT_TRUE(reply.has_value());
    const auto& result = body_result(*reply);
    ASSERT_TRUE(result.structure_changed);
    ASSERT_EQ(result.new_ids.size(), 1u);
    const std::string& fresh = result.new_ids[0];
    const document::Node* made = doc.model.node(fresh);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->heading_line.str(), fmt::format("{} <!-- rv:{} -->\n", c.heading, fresh));
    EXPECT_EQ(made->title, "She left.");
    EXPECT_EQ(made->level, c.level);
    EXPECT_EQ(body_of(fresh), "Morning came.\n");
    // substr counts bytes: "前\n\n" is 3 + 1 + 1 = 5 bytes, though 3 UTF-16 units. The cases that
    // begin with the heading leave kB an empty body.
    EXPECT_EQ(body_of(kB), c.typed.substr(0, c.typed.starts_with("前") ? 5 : 0));
    // kC has level 3, so it moves under a new heading of level 1 or 2 but stays beside one of
    // level 3.
    if (c.level < 3) {
      EXPECT_EQ(doc.model.node(kC)->parent, fresh);
    }
    EXPECT_EQ(testing::model_difference(testing::reloaded(doc.model, doc.root_title), doc.model), "");
    auto lines = journal_lines();
    ASSERT_EQ(lines.size(), lines_before + 1);
    // "Morning came.\n" is 14 units, which gives the end of the region.
    EXPECT_EQ(lines.back()["new"], Json::parse(fmt::format(R"([{{"id":"{}","from":{},"bodyFrom":{},"to":{}}}])", fresh,
                                                           c.from, c.body_from, c.body_from + 14)));
    // The split reads back from the typed text: the next capture of the same text extends it.
    auto again = capture(kB, c.typed, 2, 1);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->status, CaptureStatus::Modeled) << again->to_json();
    // The ids must be the first capture's: splitting a second time would make a new section with
    // another id.
    EXPECT_EQ(body_result(*again).new_ids, result.new_ids);
  }
}

TEST_F(BodyCaptureTest, UnclosedFenceSwallowsTheSectionsAfterIt) {
  key.session = doc.session;
  auto reply = capture(kA, "山\n```\n代码\n", 1);
  ASSERT_TRUE(reply.has_value());
  const auto& result = body_result(*reply);
  EXPECT_TRUE(result.structure_changed);
  // The open fence turns the following headings into code, so the structure changes by losing
  // sections while no new one appears. The event is still journaled, with an empty list.
  EXPECT_TRUE(result.new_ids.empty());
  EXPECT_EQ(doc.model.node(kB), nullptr);
  EXPECT_EQ(doc.model.node(kC), nullptr);
  EXPECT_EQ(doc.undo.size(), 1u);
  auto lines = journal_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["new"], Json::array());
  SharedSplitRecord record = take_split_record(revisions, key, kA, 1);
  ASSERT_NE(record, nullptr);
  EXPECT_FALSE(record->unreadable);
  EXPECT_TRUE(record->entries.empty());
  // The record names the swallowed sections in document order, kC included although it is a child
  // of kB.
  EXPECT_EQ(record->absorbed, (std::vector<std::string>{std::string(kB), std::string(kC)}));
  EXPECT_GT(record->tail_length, 0u);
}

// A typed heading whose body opens a block that swallows the sections after it: the new section's
// body is not the text typed under its heading, so the event names the new ids alone.
TEST_F(BodyCaptureTest, NewSectionWhoseBodyIsNotItsRegionGivesThePlainList) {
  key.session = doc.session;
  for (const std::string text : {"山\n## 新\n```\n", "山\n## 新\n尾\n<!--\n"}) {
    SCOPED_TRACE(text);
    SetUp();
    key.session = doc.session;
    const size_t lines_before = journal_lines().size();
    auto reply = capture(kA, text, 1);
    ASSERT_TRUE(reply.has_value());
    const auto& result = body_result(*reply);
    ASSERT_EQ(result.new_ids.size(), 1u);
    EXPECT_EQ(doc.model.node(kB), nullptr);
    auto lines = journal_lines();
    ASSERT_EQ(lines.size(), lines_before + 1);
    EXPECT_EQ(lines.back()["ev"], "split-by-edit");
    EXPECT_EQ(lines.back()["new"], Json::array({result.new_ids[0]}));
  }
}

TEST_F(BodyCaptureTest, FailuresAreRecordedAndReplayed) {
  key.session = doc.session;
  // An unknown section.
  auto unknown = capture("01J000000000000000000000ZZ", "x\n", 3);
  ASSERT_TRUE(unknown.has_value());
  EXPECT_EQ(
      unknown->to_json(),
      fmt::format(
          R"({{"session":{},"node":"01J000000000000000000000ZZ","revision":3,"status":"failed","error":{{"code":"unknown-node","detail":"01J000000000000000000000ZZ"}},"result":null}})",
          doc.session));
  // Revision 3 with the same text is a replay and 2 is older than the recorded one. Neither is
  // applied, and as the section doesn't exist both answer unknown-node.
  for (uint64_t revision : {3, 2}) {
    auto replay = capture("01J000000000000000000000ZZ", revision == 3 ? "x\n" : "older\n", revision);
    ASSERT_TRUE(replay.has_value());
    EXPECT_EQ(replay->error, ipc::V2CommandError::with_detail("unknown-node", "01J000000000000000000000ZZ"));
  }
  // An embed of the section in itself.
  const std::string embed = fmt::format("看 ![自己](rv://{})\n", kA);
  // Revision 1 is fresh here although 3 was used above, because the ledger goes by section.
  auto cycle = capture(kA, embed, 1);
  ASSERT_TRUE(cycle.has_value());
  ASSERT_EQ(cycle->status, CaptureStatus::Failed);
  EXPECT_EQ(cycle->error->code, "embed-cycle");
  EXPECT_EQ(body_of(kA), "山😀水\n");
  // The same revision with another body or another extends is refused; nothing recorded.
  for (auto extends : {std::optional<uint64_t>(), std::optional<uint64_t>(7)}) {
    // The first round changes the body, the second keeps it and adds extends 7, which the digest
    // covers too. A refusal comes back as the error of the call, not as a reply with status
    // "failed".
    auto refused = capture(kA, extends ? embed : "别的\n", 1, extends);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, "capture-revision-conflict");
  }
}

TEST_F(BodyCaptureTest, ExhaustedRevisionFailsAChangeButModelsAnUnchangedBody) {
  key.session = doc.session;
  doc.revision = base::kMaxSafeInteger;
  const document::Document before = doc.model;
  // This text would split kA and so need a next revision, which no longer exists. The capture has
  // to fail before it touches the model or the dirty flag.
  auto changed = capture(kA, "## 新\n", 1);
  ASSERT_TRUE(changed.has_value());
  EXPECT_EQ(changed->error, ipc::V2CommandError::with_detail("invalid-target", "model revision exhausted"));
  EXPECT_EQ(doc.model, before);
  EXPECT_EQ(doc.revision, base::kMaxSafeInteger);
  EXPECT_FALSE(doc.dirty);
  // kB's body from the fixture: no change, so no new revision is needed.
  auto same = capture(kB, "第二章的文字\n", 1);
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(same->status, CaptureStatus::Modeled);
}

TEST_F(BodyCaptureTest, SupersededAnswersModeledWithoutApplying) {
  key.session = doc.session;
  ASSERT_TRUE(capture(kA, "新的\n", 5).has_value());
  // Revision 5 is already recorded, so 4 arrives late. It is answered as modeled, but its text
  // must not replace the newer one.
  auto older = capture(kA, "旧的\n", 4);
  ASSERT_TRUE(older.has_value());
  EXPECT_EQ(older->status, CaptureStatus::Modeled);
  EXPECT_FALSE(body_result(*older).structure_changed);
  EXPECT_EQ(body_of(kA), "新的\n");
}

TEST_F(BodyCaptureTest, FifthSplitDropsTheFirstAndExtendsWithoutRecordIsPlain) {
  key.session = doc.session;
  for (uint64_t revision = 1; revision <= 5; ++revision) {
    auto reply = capture(kC, fmt::format("节\n#### 小节{}\n", revision), revision);
    ASSERT_TRUE(reply.has_value());
    ASSERT_TRUE(body_result(*reply).structure_changed);
  }
  // Of the splits made by revisions 1 to 5, the first has lost its record and the second still has
  // one.
  EXPECT_EQ(take_split_record(revisions, key, kC, 1), nullptr);
  EXPECT_NE(take_split_record(revisions, key, kC, 2), nullptr);
  // Extending the dropped one is a plain capture: it splits again.
  auto plain = capture(kC, "节\n#### 再来\n", 6, 1);
  ASSERT_TRUE(plain.has_value());
  EXPECT_TRUE(body_result(*plain).structure_changed);
  EXPECT_EQ(body_result(*plain).new_ids.size(), 1u);
  // Another client run clears everything.
  key.client_run = "run-2";
  EXPECT_EQ(take_split_record(revisions, key, kC, 6), nullptr);
}

TEST_F(BodyCaptureTest, FailedJournalAppendStillModels) {
  key.session = doc.session;
  std::filesystem::create_directories(std::filesystem::path(*files::sidecar_dir(path)).parent_path());
  // A plain file where the sidecar folder belongs keeps the journal from being written under it.
  std::ofstream(*files::sidecar_dir(path)) << "not a folder";
  auto reply = capture(kA, "山\n## 新\n", 1);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, CaptureStatus::Modeled);
  // The reply says nothing of the failed append; the error waits in the journal's last-error slot.
  EXPECT_TRUE(journal::take_last_journal_error().has_value());
}

TEST(BodyCaptureDigest, ExtendsIsPartOfTheDigest) {
  EXPECT_NE(body_capture_digest("x", std::nullopt), body_capture_digest("x", 1));
  EXPECT_NE(body_capture_digest("x", 1), body_capture_digest("x", 2));
  std::string bytes = "x";
  bytes.push_back('\0');
  EXPECT_EQ(body_capture_digest("x", std::nullopt), base::sha256(bytes));
  bytes = "x";
  bytes.push_back('\1');
  // extends 2 as 8 bytes little-endian is 02 and seven 00, so 1 + 1 + 8 = 10 bytes are hashed.
  bytes.push_back('\2');
  bytes.append(7, '\0');
  EXPECT_EQ(body_capture_digest("x", 2), base::sha256(bytes));
}

TEST(DiscardHistoryTouching, DropsTheTouchingStepAndOlderOrOnlyRedo) {
  auto entry = [](std::vector<std::string> touched) {
    store::UndoEntry e;
    e.touched_ids = std::move(touched);
    return e;
  };
  store::OpenDocument doc;
  // The undo list runs from oldest to newest. Dropping "S" takes "A" with it, as the older step,
  // and leaves "B" and "C"; the redo list goes too, although "D" has nothing to do with "S".
  doc.undo = {entry({"A"}), entry({"S"}), entry({"B"}), entry({"C"})};
  doc.redo = {entry({"D"})};
  discard_history_touching(doc, "S");
  ASSERT_EQ(doc.undo.size(), 2u);
  EXPECT_EQ(doc.undo[0].touched_ids, std::vector<std::string>{"B"});
  EXPECT_TRUE(doc.redo.empty());

  doc.redo = {entry({"E"}), entry({"F"})};
  // "Z" is in no step, so both lists stay as they are.
  discard_history_touching(doc, "Z");
  EXPECT_EQ(doc.undo.size(), 2u);
  EXPECT_EQ(doc.redo.size(), 2u);
  // "F" is in a redo step alone: the whole redo list goes, "E" included, and undo is kept.
  discard_history_touching(doc, "F");
  EXPECT_EQ(doc.undo.size(), 2u);
  EXPECT_TRUE(doc.redo.empty());
}

}  // namespace
}  // namespace scrivlane::mutation
