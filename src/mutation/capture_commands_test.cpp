#include "mutation/capture_commands.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "client/testing/command_world.h"
#include "mutation/body_capture.h"
#include "mutation/capture_revision_state.h"

namespace scrivlane::mutation {
namespace {

using nlohmann::json;

const client::ClientKey kMain{"main", "main"};
constexpr std::string_view kOne = "01HZZZZZZZZZZZZZZZZZZZZZ0B";

class CaptureCommandsTest : public ::testing::Test {
 protected:
  CaptureCommandsTest() {
    world.add(register_capture_commands);
    world.shell.states().manage(revisions);
  }

  client::testing::CapturedAnswer capture_body(json payload, json caller = nullptr, std::string webview = "main") {
    if (caller.is_null()) caller = world.session_caller();
    return world.call(kCaptureBodyCommand, caller, payload, std::move(webview));
  }
  json body_payload(std::string body, uint64_t revision) const {
    return json{{"session", world.session()}, {"node", kOne}, {"body", std::move(body)}, {"revision", revision}};
  }
  bool ledger_empty() const {
    auto guard = revisions->lock();
    return guard->body.empty() && guard->title.empty();
  }

  client::testing::CommandWorld world;
  std::shared_ptr<CaptureRevisionState> revisions = std::make_shared<CaptureRevisionState>();
};

TEST_F(CaptureCommandsTest, BodyCaptureThroughTheTableLeavesTheFileAlone) {
  const auto mtime = std::filesystem::last_write_time(world.source());
  auto answer = capture_body(body_payload("First body.\n## Two\nSecond.\n", 1));
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_EQ(answer.value["status"], "modeled");
  EXPECT_EQ(answer.value["node"], kOne);
  EXPECT_EQ(answer.value["result"]["newIds"].size(), 1u);
  EXPECT_TRUE(world.shell.emitted().empty());
  EXPECT_EQ(std::filesystem::last_write_time(world.source()), mtime);
  // The array form with a fifth element null replays the same capture.
  auto again = capture_body(json::array({world.session(), kOne, "First body.\n## Two\nSecond.\n", 1, nullptr}));
  ASSERT_TRUE(again.ok);
  EXPECT_EQ(again.value["result"]["newIds"], answer.value["result"]["newIds"]);
}

TEST_F(CaptureCommandsTest, GuardRefusalsAreCommandErrorsAndLeaveTheLedgerAlone) {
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
    EXPECT_EQ(answer.value, (json{{"code", c.code}})) << c.what;
  }
  EXPECT_TRUE(ledger_empty());
}

TEST_F(CaptureCommandsTest, ChecksUnderTheLockInTheirOrder) {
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
  ASSERT_TRUE(world.doc_state->lock()->mark_transition(7));
  EXPECT_EQ(run(retired).error(), E::of("operation-capacity"));  // the transition before the client
  world.doc_state->lock()->set_empty();
  EXPECT_EQ(run(retired).error(), E::of("stale-session"));
  try {
    auto slot = world.doc_state->lock();
    throw 1;
  } catch (int) {
  }
  EXPECT_EQ(run(current).error(), E::with_detail("write-failed", "state lock poisoned"));
  EXPECT_TRUE(ledger_empty());
}

TEST_F(CaptureCommandsTest, MissingLedgerStateIsTheShellsRejection) {
  client::testing::CommandWorld bare;
  bare.add(register_capture_commands);
  auto answer = bare.call(kCaptureBodyCommand, bare.session_caller(),
                          json{{"session", bare.session()}, {"node", kOne}, {"body", ""}, {"revision", 1}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value,
            "state not managed for field `revisions` on command `v2_document_mutation_capture_body`. "
            "You must call `.manage()` before using this command");
}

}  // namespace
}  // namespace scrivlane::mutation
