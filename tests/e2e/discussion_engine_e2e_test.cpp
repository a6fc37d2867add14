// A discussion driven through the binary with the fake agent as "claude" on the search path:
// spawn, a turn streamed back to the pane, distill with its closed event, the list, close-all.
#include <filesystem>
#include <fstream>
#include <functional>
#include <utility>

#include "e2e_app.h"
#include "engines/testing/fake_engine_script.h"

namespace scrivlane::e2e {
namespace {

using engines::testing::FakeEngines;
using engines::testing::FakeScript;

// Reads lines until both the response to invoke `id` and an event that satisfies `pred` have come,
// in whichever order the binary wrote them; a missing one is null (and the wait has failed).
std::pair<json, json> response_and_event(App& app, int id, const std::function<bool(const json&)>& pred) {
  json response;
  json event;
  app.until([&](const json& l) {
    const std::string type = l.value("type", "");
    if (type == "response" && l.value("id", -1) == id) {
      response = l;
    } else if (type == "event" && event.is_null() && pred(l)) {
      event = l;
    }
    return !response.is_null() && !event.is_null();
  });
  return {response, event};
}

TEST(DiscussionEngineE2e, SpawnSendDistillListCloseAll) {
  FakeEngines fakes;
  const std::string home = fakes.home();
  std::filesystem::create_directories(home);
  const std::string book = home + "/Book.md";
  std::ofstream(book) << "# Book <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0A -->\nIntro.\n";
  auto reply = [](FakeScript& s, const std::string& text) -> FakeScript& {
    return s.read()
        .out({{"type", "assistant"}, {"message", {{"content", json::array({{{"type", "text"}, {"text", text}}})}}}})
        .out({{"type", "result"}, {"is_error", false}, {"result", text}});
  };
  FakeScript script;
  script.claude_init("session-e2e");
  reply(script, "An answer, see https://example.org/a");
  reply(script, "- a claim\nSources: https://example.org/b");
  script.read_to_eof();
  fakes.place_on_path("claude", script);

  App app({"HOME=" + home, "XDG_DATA_HOME=" + home + "/data", "PATH=" + fakes.bin() + ":/usr/bin:/bin"});
  const std::string run = app.connect();
  const json opened = app.open(book);
  ASSERT_EQ(opened["tag"], "committed");
  const uint64_t session = opened["current"].get<uint64_t>();
  const json caller = {
      {"kind", "ui"}, {"clientRun", run}, {"resource", {{"kind", "document-current"}, {"session", session}}}};
  auto envelope = [&](const json& payload) { return e2e::envelope(caller, payload); };
  const json pane = {{"clientRun", run}, {"sequence", 1}};

  app.send(invoke(
      3, "v2_discussion_spawn_discussion",
      envelope(
          {{"session", session}, {"paneInstance", pane}, {"anchor", "01HZZZZZZZZZZZZZZZZZZZZZ0A"}, {"mode", "chat"}})));
  const json spawned = app.response(3);
  ASSERT_EQ(spawned["ok"], true) << spawned.dump();
  const std::string id = spawned["value"]["id"];
  EXPECT_EQ(spawned["value"]["state"], "open");
  EXPECT_EQ(spawned["value"]["live"], true);
  const json discussion = {{"session", session}, {"paneInstance", pane}, {"discussion", id}};

  json send = discussion;
  send["text"] = "What do you think?";
  app.send(invoke(4, "v2_discussion_send_turn", envelope(send)));
  // The engine may answer before the reply to the send is written: take both in either order.
  const auto [sent, turn] = response_and_event(app, 4, [](const json& l) {
    return l.value("name", "") == "v2-discussion-stream" && l["frame"]["payload"]["kind"] == "turn";
  });
  EXPECT_EQ(sent["value"], json({{"delivery", "sent"}, {"persistError", nullptr}}));
  ASSERT_TRUE(turn.is_object());
  EXPECT_EQ(turn["frame"]["payload"]["text"], "An answer, see https://example.org/a");

  app.send(invoke(5, "v2_discussion_distill_discussion", envelope(discussion)));
  const auto [distilled, closed] =
      response_and_event(app, 5, [](const json& l) { return l.value("name", "") == "v2-discussion-closed"; });
  EXPECT_EQ(distilled["value"], nullptr);
  ASSERT_TRUE(closed.is_object());
  EXPECT_EQ(closed["frame"]["payload"]["id"], id);
  EXPECT_EQ(closed["frame"]["payload"]["state"], "distilled");

  app.send(invoke(6, "v2_discussion_list_discussions", envelope({{"session", session}})));
  const json listed = app.response(6);
  ASSERT_EQ(listed["value"].size(), 1u) << listed.dump();
  EXPECT_EQ(listed["value"][0]["state"], "distilled");
  EXPECT_EQ(listed["value"][0]["summary"], "- a claim\nSources: https://example.org/b");

  app.send(invoke(7, "v2_discussion_close_all_discussions", envelope({{"session", session}})));
  EXPECT_EQ(app.response(7)["value"], nullptr);
  app.quit();
}

}  // namespace
}  // namespace scrivlane::e2e
