/*
 * Runs the reanchor command through the test fixtures and compares the reply with the file on
 * disk, the journal and the in-memory record. The first fixture works with placed records and
 * directly started engines; the second spawns a chat with a scripted engine and sends it a turn
 * after the move. Steps within a test depend on their order, because bound panes, retired claims
 * and earlier writes carry over to the next call.
 */
#include "discussions/commands/reanchor_discussion.h"

#include "discussions/commands/get_discussion.h"
#include "discussions/commands/testing/discussion_command_fixture.h"

namespace scrivlane::discussions::commands {
namespace {

using testing::json;

class ReanchorDiscussion : public testing::DiscussionCommandTest {
 protected:
  // `sequence` selects the calling pane, so calls with different numbers act as different panes.
  json reanchor_payload(const std::string& id, const std::string& anchor, uint64_t sequence = 1) const {
    json p = payload(id, sequence);
    p["anchor"] = anchor;
    return p;
  }
  // The journal lies beside the discussions folder. A missing file reads as empty text, so a check
  // for an entry fails plainly instead of throwing.
  std::string journal() const {
    const auto path = std::filesystem::path(folder).parent_path() / "journal.jsonl";
    return std::filesystem::exists(path) ? platform::testing::read_text(path.string()) : "";
  }
};

TEST_F(ReanchorDiscussion, ARunningDiscussionMovesInMemoryAndOnDiskAndKeepsItsEngine) {
  // White space on both sides of the title lets the later comparison with "Book" show that it was
  // trimmed.
  world.doc_state->lock()->open()->model.node(kRootChild)->title = " \n Book\t ";
  auto engine = start_engine(record_of("r1"), 1);
  auto answer = call(kReanchorDiscussionCommand, reanchor_payload("r1", kRootChild));
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(answer.value["anchor"], kRootChild);
  EXPECT_EQ(answer.value["anchorTitle"], "Book");
  EXPECT_EQ(answer.value["live"], true);
  EXPECT_EQ(on_disk("r1").anchor, kRootChild);
  EXPECT_EQ(on_disk("r1").anchor_title, "Book");
  EXPECT_EQ(engine->discussion->record.lock()->anchor, kRootChild);
  EXPECT_TRUE(running(*engine));
  // The compared prefix ends just before the time value, which differs from run to run.
  EXPECT_TRUE(journal().starts_with(R"({"discussion":"r1","ev":"discuss-reanchor","node":")" + std::string(kRootChild) +
                                    R"(","ts":)"))
      << journal();
  EXPECT_TRUE(call(kGetDiscussionCommand, payload("r1")).ok);  // the pane stays bound

  // Another pane bound to it may not move it while pane 1 runs it.
  bind(2, "r1");
  EXPECT_EQ(call(kReanchorDiscussionCommand, reanchor_payload("r1", kAnchor, 2)).value,
            json({{"code", "stale-pane"}, {"detail", "discussion is owned by another pane"}}));
  // The owner check comes before the swap, so the file still has the anchor of the first move.
  EXPECT_EQ(on_disk("r1").anchor, kRootChild);
}

TEST_F(ReanchorDiscussion, AStoredDiscussionFromAListIsRewrittenAndTheClaimRetired) {
  place(record_of("s1"));
  auto answer = call(kReanchorDiscussionCommand, reanchor_payload("s1", kAnchor, 5));  // the same anchor again
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(answer.value["live"], false);
  // The anchor is the same as before, so the changed time is what shows that the file was written.
  EXPECT_NE(on_disk("s1").updated_at, "2026-01-01T00:00:00Z");
  EXPECT_NE(journal().find(R"("discussion":"s1")"), std::string::npos);
  // The first call retired pane 5, so repeating the same payload is refused.
  EXPECT_EQ(call(kReanchorDiscussionCommand, reanchor_payload("s1", kAnchor, 5)).value, json({{"code", "stale-pane"}}));

  // A state the commands do not know: rewritten all the same, then refused.
  auto odd = record_of("s2");
  odd.state = "archived";
  place(odd);
  EXPECT_EQ(call(kReanchorDiscussionCommand, reanchor_payload("s2", kRootChild, 6)).value,
            json({{"code", "invalid-target"}, {"detail", "discussion contains an unsupported mode or state"}}));
  EXPECT_EQ(on_disk("s2").anchor, kRootChild);

  // An anchor that is not in the document: refused before any pane entry is made.
  EXPECT_EQ(call(kReanchorDiscussionCommand, reanchor_payload("s1", "gone", 7)).value,
            json({{"code", "invalid-target"}, {"detail", "the anchor node no longer exists"}}));
  // A successful admission shows that the refused call neither bound nor retired pane 7.
  EXPECT_TRUE(panes->admit_exclusive(pane(7), "s1"));  // the pane has no entry yet: a fresh claim
  EXPECT_EQ(call(kReanchorDiscussionCommand, reanchor_payload("none", kAnchor, 8)).value["code"], "invalid-target");
}

class ReanchorRunningDiscussion : public testing::FakeEngineCommandTest {};

// The engine is not told of the move and keeps answering.
TEST_F(ReanchorRunningDiscussion, TheEngineStillAnswersTheNextTurn) {
  engines::testing::FakeScript script;
  // The script follows the order of the test: start up, read one message, answer it, then keep
  // reading until the input closes so the engine does not exit early. It is installed before
  // spawn_chat() starts the engine.
  script.claude_init().read();
  answer(script, "still here").read_to_eof();
  claude(script);
  const std::string id = spawn_chat();
  json moved = payload(id);
  moved["anchor"] = kRootChild;
  ASSERT_EQ(call(kReanchorDiscussionCommand, moved).value["anchor"], kRootChild);
  json send = payload(id);
  send["text"] = "and now?";
  EXPECT_EQ(call("v2_discussion_send_turn", send).value["delivery"], "sent");
  wait_event("v2-discussion-stream", [](const json& e) { return e["payload"]["kind"] == "turn"; });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The turn event may arrive before both turns are on disk, so the file is polled for up to 20
  // seconds. On a timeout the size assertion below reports the failure.
  while (on_disk(id).turns.size() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const auto file = on_disk(id);
  ASSERT_EQ(file.turns.size(), 2u);
  EXPECT_EQ(file.turns[1].text, "still here");
  // Saving the turns after the move must not bring back the old anchor.
  EXPECT_EQ(file.anchor, kRootChild);
}

}  // namespace
}  // namespace scrivlane::discussions::commands
