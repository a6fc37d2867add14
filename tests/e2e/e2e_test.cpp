// The binary's own surface: unknown names, menus, page loads and the hello, exit and engine flag.
#include "e2e_app.h"

namespace {

using namespace scrivlane::e2e;

// All six inputs go in before any answer is read. The five calls are then matched to their answers
// by id, and the raw line, which has no id, by the error type.
TEST(E2e, AnswersUnknownNamesMalformedEnvelopesAndForeignWebviews) {
  App app;
  EXPECT_EQ(app.next(), (json{{"type", "ready"}}));
  const std::string hello = "v2_lifecycle_client_hello";
  app.send(invoke(1, "v2_no_such_command", {{"envelope", hello_envelope()}}));
  // Only the first letter differs from the real command, so a lookup that ignored case would run
  // the hello here.
  app.send(invoke(2, "V2_lifecycle_client_hello", {{"envelope", hello_envelope()}}));
  app.send(invoke(3, hello, json::object()));
  // Here the key is present but holds an array, so the error shares its prefix with request 3 and
  // only that prefix is compared.
  app.send(invoke(4, hello, {{"envelope", json::array({1})}}));
  app.send(invoke(5, hello, {{"envelope", hello_envelope()}}, "Main"));
  app.send_raw("not json\n");

  EXPECT_EQ(app.response(1)["error"], "Command v2_no_such_command not found");
  EXPECT_EQ(app.response(2)["error"], "Command V2_lifecycle_client_hello not found");
  const json missing = app.response(3);
  EXPECT_EQ(missing["ok"], false);
  EXPECT_EQ(missing["error"],
            "invalid args `envelope` for command `" + hello + "`: command " + hello + " missing required key envelope");
  const json unreadable = app.response(4);
  EXPECT_EQ(unreadable["ok"], false);
  // This has to be an ASSERT, because get<std::string>() below throws on a value that is not a
  // string.
  ASSERT_TRUE(unreadable["error"].is_string()) << unreadable.dump();
  EXPECT_TRUE(
      unreadable["error"].get<std::string>().starts_with("invalid args `envelope` for command `" + hello + "`: "))
      << unreadable.dump();
  const json foreign = app.response(5);
  EXPECT_EQ(foreign["ok"], false);
  EXPECT_EQ(foreign["error"], (json{{"code", "stale-client"}}));
  EXPECT_EQ(app.until([](const json& l) { return l["type"] == "error"; }),
            (json{{"type", "error"}, {"line", 6}, {"reason", "line is not JSON"}}));
}

// The wording tells how far a call got. Request 1 passes the grant and fails only as unavailable,
// while the other four stop at the grant, whose message names the window and the kind of content
// it judged.
TEST(E2e, FacilityCallsAreCheckedAgainstTheResolvedGrant) {
  App app;
  EXPECT_EQ(app.next(), (json{{"type", "ready"}}));
  app.send(page_load("started"));
  app.send(invoke(1, "dialog.message", json::object()));
  app.send(invoke(2, "dialog.confirm", json::object()));
  app.send(invoke(3, "updater.check", json::object()));
  json other = invoke(4, "dialog.message", json::object());
  // Apart from its id, the message differs from request 1 in the window alone, so the refusal must
  // come from the window.
  other["window"] = "other";
  app.send(other);
  // This must come before request 5: the main window, local until now, is then judged as remote
  // content.
  app.send({{"type", "set-url"}, {"webview", "main"}, {"url", "https://example.com/"}});
  app.send(invoke(5, "event.listen", json::object()));
  EXPECT_EQ(app.response(1)["error"], "facility dialog.message is not available in this shell");
  EXPECT_EQ(app.response(2)["error"],
            "dialog.confirm not allowed: the grant holds no entry for window `main` and local content");
  EXPECT_EQ(app.response(3)["error"],
            "updater.check not allowed: the grant holds no entry for window `main` and local content");
  EXPECT_EQ(app.response(4)["error"],
            "dialog.message not allowed: the grant holds no entry for window `other` and local content");
  EXPECT_EQ(app.response(5)["error"],
            "event.listen not allowed: the grant holds no entry for window `main` and remote content");
  app.quit();
  EXPECT_EQ(app.wait_status(), 0);
}

TEST(E2e, MenuCommandRevealsAndSendsItsWordAndShowSendsNothing) {
  // POSIX treats an empty LC_ALL or LC_MESSAGES as unset, which leaves LANG to set the message
  // locale.
  App app({"LANGUAGE=en_US", "LC_ALL=", "LC_MESSAGES=", "LANG=C"});
  app.send({{"type", "menu"}, {"id", "kt-show"}});
  app.send({{"type", "menu"}, {"id", "kt-save"}});
  app.send({{"type", "menu"}, {"id", "kt-new"}});
  app.quit();
  // The events before the quit's own.
  std::vector<json> events;
  // Other line types, such as the ready line, are skipped. An event sent for kt-show would land in
  // the list as a third entry and fail the size check.
  while (auto l = app.next()) {
    if ((*l)["type"] == "event" && (*l)["name"] == "v2-lifecycle-exit-requested") break;
    if ((*l)["type"] == "event") events.push_back(*l);
  }
  while (app.next()) {
  }
  // Both entries are indexed below, so a wrong count must end the test here. The show came first,
  // yet the save carries eventSeq 1: showing uses up no number.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], (json{{"type", "event"},
                             {"name", "v2-lifecycle-menu-command"},
                             {"frame", {{"eventSeq", 1}, {"scope", {{"kind", "app"}}}, {"payload", "save"}}}}));
  EXPECT_EQ(events[1]["frame"]["eventSeq"], 2);
  EXPECT_EQ(events[1]["frame"]["payload"], "new");
  EXPECT_EQ(app.wait_status(), 0);
}

TEST(E2e, PageLoadDeliversAClientRunThatTheHelloActivatesAndTheNextLoadRetires) {
  App app;
  EXPECT_EQ(app.next(), (json{{"type", "ready"}}));
  app.send(page_load("started"));
  app.send(page_load("finished"));
  const std::string first = delivered_client_run(app);
  EXPECT_TRUE(first.starts_with("1:")) << first;
  // The 2 stands for the prefix "1:" and holds only while the number before the colon has one
  // digit.
  EXPECT_EQ(first.size(), 2u + 26u);

  const std::string hello = "v2_lifecycle_client_hello";
  app.send(invoke(1, hello, {{"envelope", {{"caller", app_caller(first)}, {"payload", {{"clientRun", first}}}}}}));
  EXPECT_EQ(
      app.response(1),
      (json{{"type", "response"},
            {"id", 1},
            {"ok", true},
            {"value",
             {{"current", {{"bootstrapRev", 1}, {"state", {{"tag", "ready"}, {"projection", {{"tag", "closed"}}}}}}},
              {"takeover", nullptr}}}}));
  // The same well-formed call from a web view labelled "Main".
  app.send(
      invoke(2, hello, {{"envelope", {{"caller", app_caller(first)}, {"payload", {{"clientRun", first}}}}}}, "Main"));
  EXPECT_EQ(app.response(2)["error"], (json{{"code", "stale-client"}}));

  // A second page load retires the first client: its next command is stale.
  app.send(page_load("started"));
  app.send(page_load("finished"));
  const std::string second = delivered_client_run(app);
  EXPECT_TRUE(second.starts_with("2:")) << second;
  // The test opens no document, yet the refusal names the client and not the session.
  const json session_caller = {
      {"kind", "ui"}, {"clientRun", first}, {"resource", {{"kind", "document-current"}, {"session", 1}}}};
  app.send(invoke(3, "v2_compile_compiled_text",
                  {{"envelope", {{"caller", session_caller}, {"payload", {{"session", 1}}}}}}));
  EXPECT_EQ(app.response(3)["error"], (json{{"code", "stale-client"}}));
  // This is the hello that succeeded as request 1; a retired run cannot be activated again.
  app.send(invoke(4, hello, {{"envelope", {{"caller", app_caller(first)}, {"payload", {{"clientRun", first}}}}}}));
  EXPECT_EQ(app.response(4)["error"], (json{{"code", "stale-client"}}));
  app.send(invoke(5, hello, {{"envelope", {{"caller", app_caller(second)}, {"payload", {{"clientRun", second}}}}}}));
  // Requests 1 and 5 are the two accepted hellos, giving revision 2. The refused ones, 2 and 4, do
  // not raise it.
  EXPECT_EQ(app.response(5)["value"]["current"]["bootstrapRev"], 2);

  app.quit();
  // Each line overwrites the one before, so the final line remains. With no output it stays null
  // and the comparison fails.
  json last;
  while (auto l = app.next()) last = *l;
  EXPECT_EQ(last, (json{{"type", "exit"}, {"code", 0}}));
  EXPECT_EQ(app.wait_status(), 0);
}

TEST(E2e, ApiEngineFlagDoesNotStartTheDesktopApplication) {
  App app({}, {"--rv-api-engine"});
  // Without this a child waiting for its first line would keep the loop below waiting too.
  app.close_input();
  while (auto l = app.next()) EXPECT_NE((*l)["type"], "ready") << l->dump();
  // The engine child reads its configuration line first: with none it ends with its own status,
  // not the desktop's clean exit.
  EXPECT_EQ(app.wait_status(), 2);
}

}  // namespace
