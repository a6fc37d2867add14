/*
 * Sends title, text and body captures through a command table and checks what they leave in the
 * document model, the source file and the revision ledger. The fixture hands the shell shared
 * ownership of the ledger it keeps, so a test can read the entries the commands wrote. Where a
 * test has to choose the client run or the verified caller itself, it calls capture_title_body or
 * apply_body_capture directly. The fixture's model helpers and the commands lock DocState
 * themselves, so a test that holds the slot reads the model through it.
 */
#include "mutation/capture_commands.h"

#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "client/testing/command_world.h"
#include "files/observation_registry.h"
#include "mutation/body_capture.h"
#include "mutation/capture_revision_state.h"

namespace scrivlane::mutation {
namespace {

using nlohmann::json;

const client::ClientKey kMain{"main", "main"};
// The section that the title and body tests aim at; the source opened by the command world has to
// contain it.
constexpr std::string_view kOne = "01HZZZZZZZZZZZZZZZZZZZZZ0B";

class CaptureCommandsTest : public ::testing::Test {
 protected:
  // Members are initialised before this body runs, so both states exist when they are handed to
  // the shell. They have to be managed before the first call, since a command whose state is
  // absent is rejected without running.
  CaptureCommandsTest() {
    world.add(register_capture_commands);
    world.shell.states().manage(revisions);
    world.shell.states().manage(discussions);
    // Binary mode keeps the recorded text equal to the bytes on disk, with no newline translation.
    std::ifstream in(world.source(), std::ios::binary);
    files::record_written_witness(world.source(), std::string(std::istreambuf_iterator<char>(in), {}));
  }

  client::testing::CapturedAnswer capture_title(std::string_view node, std::string title, uint64_t revision) {
    return world.call(
        kCaptureTitleCommand, world.session_caller(),
        json{{"session", world.session()}, {"node", node}, {"title", std::move(title)}, {"revision", revision}});
  }
  client::testing::CapturedAnswer capture_text(std::string text) {
    return world.call(kCaptureTextCommand, world.session_caller(),
                      json{{"session", world.session()}, {"text", std::move(text)}, {"kind", "note"}});
  }
  // A section that is gone gives "<gone>", so a comparison fails with a readable value instead of
  // following a null pointer.
  std::string title_of(std::string_view id) {
    auto slot = world.doc_state->lock();
    const auto* node = slot->open()->model.node(id);
    return node == nullptr ? "<gone>" : node->title;
  }
  uint64_t model_revision() { return world.doc_state->lock()->open()->revision; }
  // The section must exist and have a parent, as both are dereferenced unchecked. It is unlinked
  // from the parent first, because the parent's id is read from the node that the last step
  // erases. The document's revision stays as it was.
  void remove_section(std::string_view id) {
    auto slot = world.doc_state->lock();
    auto& model = slot->open()->model;
    std::erase(model.node(*model.node(id)->parent)->children, std::string(id));
    model.nodes.erase(id);
  }

  // A null caller stands for the session caller, because a default argument cannot read the
  // fixture's world.
  client::testing::CapturedAnswer capture_body(json payload, json caller = nullptr, std::string webview = "main") {
    if (caller.is_null()) caller = world.session_caller();
    return world.call(kCaptureBodyCommand, caller, payload, std::move(webview));
  }
  // Leaves out "extends", which the reader then takes as none.
  json body_payload(std::string body, uint64_t revision) const {
    return json{{"session", world.session()}, {"node", kOne}, {"body", std::move(body)}, {"revision", revision}};
  }
  // Looks at the entries alone; the key and the split records are not considered.
  bool ledger_empty() const {
    auto guard = revisions->lock();
    return guard->body.empty() && guard->title.empty();
  }

  client::testing::CommandWorld world;
  std::shared_ptr<CaptureRevisionState> revisions = std::make_shared<CaptureRevisionState>();
  std::shared_ptr<engines::DiscussState> discussions = std::make_shared<engines::DiscussState>();
};

TEST_F(CaptureCommandsTest, TitleCaptureRenamesOnceAndReplays) {
  // This counts edits of the model and is unrelated to the capture revision 7 sent below.
  const uint64_t revision = model_revision();
  auto first = capture_title(kOne, "第一", 7);
  ASSERT_TRUE(first.ok) << first.value.dump();
  // The six members in order.
  {
    auto slot = world.doc_state->lock();
    // Repeats the capture just made, under the same client run, so the ledger replays it and
    // nothing is renamed; the check for revision + 1 below depends on that. The text is compared
    // because parsed json objects sort their keys and would hide the member order.
    const std::string text = capture_title_body(*slot, *discussions, *revisions, world.client_run(),
                                                CaptureTitlePayload{world.session(), std::string(kOne), "第一", 7})
                                 ->to_json();
    EXPECT_TRUE(text.starts_with(fmt::format(
        R"({{"session":{},"node":"{}","revision":7,"status":"modeled","error":null,"result":{{"focus":"{}","snapshot":{{)",
        world.session(), kOne, kOne)))
        << text;
  }
  EXPECT_EQ(first.value["status"], "modeled");
  EXPECT_EQ(first.value["error"], nullptr);
  EXPECT_EQ(first.value["result"]["focus"], kOne);
  EXPECT_EQ(title_of(kOne), "第一");
  EXPECT_EQ(model_revision(), revision + 1);
  // The same capture again, and an older revision: modeled with a fresh snapshot, no rename.
  for (auto [title, rev] : {std::pair{"第一", 7}, std::pair{"更早", 5}}) {
    auto again = capture_title(kOne, title, rev);
    ASSERT_TRUE(again.ok);
    EXPECT_EQ(again.value["status"], "modeled");
    EXPECT_EQ(again.value["result"]["focus"], kOne);
    // A replay carries a snapshot taken at the time of the answer, not the one sent with the first
    // reply.
    EXPECT_GT(again.value["result"]["snapshot"]["rev"], first.value["result"]["snapshot"]["rev"]);
  }
  EXPECT_EQ(title_of(kOne), "第一");
  EXPECT_EQ(model_revision(), revision + 1);
  // The same revision with another title.
  auto conflict = capture_title(kOne, "别的", 7);
  EXPECT_FALSE(conflict.ok);
  EXPECT_EQ(conflict.value, (json{{"code", "capture-revision-conflict"},
                                  {"detail", "capture revision 7 was reused with a different payload"}}));
  // The section removed: a replay answers "unknown-node" and is not recorded.
  remove_section(kOne);
  // Two rounds show that the first refusal does not alter how the second is answered.
  for (int i = 0; i < 2; ++i) {
    auto gone = capture_title(kOne, "第一", 7);
    ASSERT_TRUE(gone.ok);
    EXPECT_EQ(gone.value["status"], "failed");
    EXPECT_EQ(gone.value["error"], (json{{"code", "unknown-node"}, {"detail", kOne}}));
    EXPECT_EQ(gone.value["result"], nullptr);
  }
  // Index 1 of CaptureOutcome is ModeledTitle; a recorded failure would be index 2.
  EXPECT_EQ(revisions->lock()->title.at(std::string(kOne)).outcome.index(), 1u);  // still modeled
}

TEST_F(CaptureCommandsTest, FailedTitleCaptureIsRecordedAndReplayed) {
  constexpr std::string_view kMissing = "01HZZZZZZZZZZZZZZZZZZZZZ0Z";
  auto failed = capture_title(kMissing, "无", 3);
  ASSERT_TRUE(failed.ok);
  EXPECT_EQ(failed.value, (json{{"session", world.session()},
                                {"node", kMissing},
                                {"revision", 3},
                                {"status", "failed"},
                                {"error", {{"code", "unknown-node"}, {"detail", kMissing}}},
                                {"result", nullptr}}));
  EXPECT_TRUE(std::holds_alternative<CaptureFailed>(revisions->lock()->title.at(std::string(kMissing)).outcome));
  // Revision 3 replays its own failure. Revision 2 is older than a failed entry, so it gets that
  // entry's error too, where an older capture behind a modeled one would be superseded.
  for (auto [title, rev] : {std::pair{"无", 3}, std::pair{"更早", 2}}) {
    auto replay = capture_title(kMissing, title, rev);
    ASSERT_TRUE(replay.ok);
    EXPECT_EQ(replay.value["error"], failed.value["error"]);
  }
}

TEST_F(CaptureCommandsTest, AnotherClientRunStartsTheTitleLedgerAfresh) {
  ASSERT_TRUE(capture_title(kOne, "甲", 4).ok);
  // Taken only after the first capture has returned, since the command needs this lock for itself.
  auto slot = world.doc_state->lock();
  // Revision 1 is below the 4 already recorded, so under the old client run it would be
  // superseded. The new run changes the ledger key, which empties the ledger and makes the capture
  // fresh.
  const CaptureTitlePayload payload{world.session(), std::string(kOne), "乙", 1};
  auto fresh = capture_title_body(*slot, *discussions, *revisions, "2:01J00000000000000000000000", payload);
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(fresh->status, CaptureStatus::Modeled);
  // Read through the held slot, because title_of would lock DocState a second time.
  EXPECT_EQ(slot->open()->model.node(kOne)->title, "乙");
  EXPECT_EQ(revisions->lock()->title.size(), 1u);
}

TEST_F(CaptureCommandsTest, TextCaptureMakesANoteEachTimeAndSavesIt) {
  // A text capture has no revision and makes no ledger claim, so sending the same text twice gives
  // two notes.
  for (int i = 0; i < 2; ++i) {
    auto note = capture_text("想法\n细节");
    ASSERT_TRUE(note.ok) << note.value.dump();
    const std::string id = note.value["focus"];
    // The first line of the text becomes the title; the second line stays out of it.
    EXPECT_EQ(title_of(id), "想法");
  }
  std::ifstream in(world.source());
  const std::string saved((std::istreambuf_iterator<char>(in)), {});
  size_t count = 0;
  // The pattern starts at the last "#" of a heading, so a note counts once whatever its heading
  // level.
  for (size_t at = saved.find("# 想法"); at != std::string::npos; at = saved.find("# 想法", at + 1)) ++count;
  EXPECT_EQ(count, 2u) << saved;
  // The temporary guard is released at the end of this statement, before the next capture needs
  // the lock.
  world.doc_state->lock()->open()->conflict_held = true;
  auto refused = capture_text("再来");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value["code"], "conflict-held");
}

TEST_F(CaptureCommandsTest, BodyCaptureThroughTheTableLeavesTheFileAlone) {
  const auto mtime = std::filesystem::last_write_time(world.source());
  // The "## Two" heading inside the body splits the section, which accounts for the one new id.
  auto answer = capture_body(body_payload("First body.\n## Two\nSecond.\n", 1));
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_EQ(answer.value["status"], "modeled");
  EXPECT_EQ(answer.value["node"], kOne);
  EXPECT_EQ(answer.value["result"]["newIds"].size(), 1u);
  // A body capture changes the model only: no event is emitted and the file keeps its write time.
  EXPECT_TRUE(world.shell.emitted().empty());
  EXPECT_EQ(std::filesystem::last_write_time(world.source()), mtime);
  // The array form with a fifth element null replays the same capture.
  auto again = capture_body(json::array({world.session(), kOne, "First body.\n## Two\nSecond.\n", 1, nullptr}));
  ASSERT_TRUE(again.ok);
  // Equal ids show a replay of the recorded outcome; a second split would have created another
  // section.
  EXPECT_EQ(again.value["result"]["newIds"], answer.value["result"]["newIds"]);
}

TEST_F(CaptureCommandsTest, GuardRefusalsAreCommandErrorsAndLeaveTheLedgerAlone) {
  // The client run is the current one, so the session in the resource is the only thing wrong with
  // this caller.
  const json other_session =
      client::testing::ui_caller(world.client_run(), {{"kind", "document-current"}, {"session", 99}});
  const struct {
    const char* what;
    json caller;
    std::string webview;
    std::string code;
  } cases[] = {
      {"another web view", world.session_caller(), "Main", "stale-client"},
      {"pure caller", json{{"kind", "pure"}}, "main", "stale-client"},
      {"resource of another session", other_session, "main", "invalid-resource"},
      {"application resource", world.app_caller(), "main", "invalid-resource"},
  };
  for (const auto& c : cases) {
    auto answer = capture_body(body_payload("x\n", 1), c.caller, c.webview);
    EXPECT_FALSE(answer.ok) << c.what;
    // Comparing the whole object also shows that these refusals carry no detail.
    EXPECT_EQ(answer.value, (json{{"code", c.code}})) << c.what;
  }
  EXPECT_TRUE(ledger_empty());
}

TEST_F(CaptureCommandsTest, ChecksUnderTheLockInTheirOrder) {
  // Calling apply_body_capture with hand-made callers skips the caller guards, which would
  // otherwise refuse some of these before the lock is taken. Each variant departs from the valid
  // caller in one field.
  const client::VerifiedCaller current{kMain, world.client_run(),
                                       ipc::ResourceScope{ipc::ResourceScope::DocumentCurrent{world.session()}}};
  client::VerifiedCaller retired = current;
  retired.client_run = "0:retired";
  client::VerifiedCaller other = current;
  other.resource = ipc::ResourceScope{ipc::ResourceScope::DocumentCurrent{world.session() + 1}};
  client::VerifiedCaller app = current;
  app.resource = ipc::ResourceScope{ipc::ResourceScope::App{}};
  const CaptureBodyPayload payload{world.session(), std::string(kOne), "x\n", 1, std::nullopt};
  auto run = [&](const client::VerifiedCaller& caller) {
    return apply_body_capture(caller, payload, *world.registry, *world.doc_state, *revisions);
  };
  using E = ipc::V2CommandError;
  EXPECT_EQ(run(app).error(), E::invalid_resource());
  EXPECT_EQ(run(other).error(), E::of("stale-session"));
  EXPECT_EQ(run(retired).error(), E::stale_client());
  // With a transition marked, the retired caller that was just told "stale-client" gets another
  // answer, which fixes the order of the two checks.
  ASSERT_TRUE(world.doc_state->lock()->mark_transition(7));
  EXPECT_EQ(run(retired).error(), E::of("operation-capacity"));  // the transition before the client
  world.doc_state->lock()->set_empty();
  // Having no open document also outranks the retired client run.
  EXPECT_EQ(run(retired).error(), E::of("stale-session"));
  // The exception unwinds through the held guard, and that poisons the mutex.
  try {
    auto slot = world.doc_state->lock();
    throw 1;
  } catch (int) {
  }
  // The document is still empty, which alone would answer "stale-session", so the poisoned lock is
  // noticed before the session is compared.
  EXPECT_EQ(run(current).error(), E::with_detail("write-failed", "state lock poisoned"));
  EXPECT_TRUE(ledger_empty());
}

TEST_F(CaptureCommandsTest, MissingLedgerStateIsTheShellsRejection) {
  // This world registers the commands but manages neither ledger nor discussions, unlike the
  // fixture's own.
  client::testing::CommandWorld bare;
  bare.add(register_capture_commands);
  auto answer = bare.call(kCaptureBodyCommand, bare.session_caller(),
                          json{{"session", bare.session()}, {"node", kOne}, {"body", ""}, {"revision", 1}});
  EXPECT_FALSE(answer.ok);
  // The rejection is a plain string, not an error object with a code, because the command body
  // never ran.
  EXPECT_EQ(answer.value,
            "state not managed for field `revisions` on command `v2_document_mutation_capture_body`. "
            "You must call `.manage()` before using this command");
}

}  // namespace
}  // namespace scrivlane::mutation
