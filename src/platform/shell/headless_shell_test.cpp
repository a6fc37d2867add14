/*
 * Drives the headless shell as a page, a user and the system would, and checks the JSON lines it
 * reports and the state it keeps. Input goes in as driver lines through `drive` or as direct calls
 * on the shell, and answers are read back through the harness by id or type. Drive operations only
 * queue work for the main thread, so a case that reads shell state or handler results waits for a
 * reply first or sends an empty `on_main` task behind them. Handlers and configuration are set
 * before the start, because the main thread reads them from then on.
 */
#include "platform/shell/headless_shell.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/shell/shell_driver.h"
#include "platform/shell/testing/shell_harness.h"

namespace scrivlane::platform {
namespace {

using nlohmann::json;

using Harness = testing::ShellHarness;

// `drive_line` gives back a reason only when it refuses the line. The fatal assertion leaves this
// helper alone, so the calling test goes on after a refused line and may then wait for an answer
// that never comes.
void drive(Harness& h, const json& line) {
  auto reason = drive_line(h.shell(), line.dump());
  ASSERT_FALSE(reason.has_value()) << *reason;
}

TEST(HeadlessShell, AnswersKnownUnknownAndThrowingCommandsAndKeepsRunning) {
  Harness h;
  h.shell().set_invoke_handler([](Shell&, Invocation&& inv) {
    if (inv.command == "echo") {
      inv.responder.resolve(json{{"window", inv.window_label}, {"webview", inv.webview_label}, {"args", inv.args}});
      return true;
    }
    // An exception leaving the handler becomes an error reply whose detail is the command name and
    // the exception's text, here "boom: it broke".
    if (inv.command == "boom") throw std::runtime_error("it broke");
    // False means the handler did not take the command, and the shell itself then answers with the
    // not-found text.
    return false;
  });
  h.start();
  drive(h, {{"type", "invoke"}, {"id", 1}, {"cmd", "echo"}, {"args", {{"x", 1}}}, {"webview", "Main"}});
  drive(h, {{"type", "invoke"}, {"id", 2}, {"cmd", "v2_settings_reaD"}});
  drive(h, {{"type", "invoke"}, {"id", 3}, {"cmd", "boom"}});
  // Sent after the throwing call, so its answer shows that the main thread survived the exception.
  drive(h, {{"type", "invoke"}, {"id", 4}, {"cmd", "echo"}});

  // The web view label comes back as the line gave it, "Main", while the window stays "main": the
  // two labels are carried separately.
  EXPECT_EQ(h.response(1)["value"], (json{{"window", "main"}, {"webview", "Main"}, {"args", {{"x", 1}}}}));
  EXPECT_EQ(h.response(2),
            (json{{"type", "response"}, {"id", 2}, {"ok", false}, {"error", "Command v2_settings_reaD not found"}}));
  EXPECT_EQ(h.response(3)["error"], (json{{"code", "internal-panic"}, {"detail", "boom: it broke"}}));
  EXPECT_TRUE(h.response(4)["ok"]);
}

TEST(HeadlessShell, WebviewUrlFollowsPageLoadStartAndTheDriver) {
  Harness h;
  std::vector<PageLoadEvent> seen;
  std::vector<std::optional<std::string>> urls_at_event;
  h.shell().set_page_load_handler([&](Shell& s, const PageLoadEvent& ev) {
    seen.push_back(ev);
    // Taken inside the handler, so it shows the URL is already updated when a started event is
    // delivered, not at some later point.
    urls_at_event.push_back(s.webview_url(ev.webview_label));
  });
  h.start();
  EXPECT_EQ(h.shell().webview_url("main"), "scrivlane://localhost/");
  drive(h, {{"type", "page-load"}, {"event", "started"}, {"url", "scrivlane://localhost/a"}});
  // Moves the URL to /b between the two events, so that a finished event carrying /a would be
  // noticed if it overwrote the URL.
  drive(h, {{"type", "set-url"}, {"url", "scrivlane://localhost/b"}});
  drive(h, {{"type", "page-load"}, {"event", "finished"}, {"url", "scrivlane://localhost/a"}});
  drive(h, {{"type", "set-url"}, {"url", nullptr}});
  // The lines above are only queued. This task goes in behind them, so once it has run both events
  // have been delivered and the URL has been cleared.
  h.on_main([] {});

  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].kind, PageLoadKind::Started);
  EXPECT_EQ(seen[0].window_label, "main");
  EXPECT_EQ(urls_at_event[0], "scrivlane://localhost/a");
  EXPECT_EQ(seen[1].kind, PageLoadKind::Finished);
  EXPECT_EQ(seen[1].url, "scrivlane://localhost/a");
  EXPECT_EQ(urls_at_event[1], "scrivlane://localhost/b");  // finished does not set the URL
  EXPECT_EQ(h.shell().webview_url("main"), std::nullopt);
}

TEST(HeadlessShell, ExitRequestCanBeHeldBackAndExitIsTheLastLine) {
  Harness h;
  int requests = 0;
  h.start([&](Shell&, RunEvent& ev) {
    // The kind is tested first, so other run events do not count. Request 1 is held back; request
    // 2, which comes from `exit(3)`, passes and ends the run.
    if (ev.kind == RunEventKind::ExitRequested && ++requests == 1) ev.prevent_exit();
  });
  h.shell().request_exit();
  h.shell().emit("v2-test", R"({"eventSeq":1})");
  h.wait_for([](const json& l) { return l["type"] == "event"; });
  h.shell().exit(3);
  EXPECT_EQ(h.wait_exit(), 3);
  auto lines = h.lines();
  EXPECT_EQ(lines.back(), (json{{"type", "exit"}, {"code", 3}}));
  // An exit with a code goes through the same handler as a plain request, hence two requests and
  // not one.
  EXPECT_EQ(requests, 2);
  EXPECT_EQ(lines[lines.size() - 2], (json{{"type", "event"}, {"name", "v2-test"}, {"frame", {{"eventSeq", 1}}}}));
}

// Once the run has ended no loop takes an exit request: the shell says so, and its immediate
// exit reports the exit line, runs the clean-up and ends the process with the code.
TEST(HeadlessShell, AfterTheRunExitIsRefusedAndTheImmediateExitEndsTheProcess) {
  Harness h;
  h.start();
  EXPECT_TRUE(h.shell().exit(0));
  EXPECT_EQ(h.wait_exit(), 0);
  EXPECT_FALSE(h.shell().exit(0));

  // The harness has used threads in this process, and a plain fork would carry over only the
  // calling one. In this style the child starts the test binary afresh and runs this test up to
  // the death statement.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Only the child's standard error is matched, which is why both the sink and the clean-up write
  // there. The braces stand in brackets because a bare one is special in a regular expression, and
  // "code" precedes "type" because the JSON object sorts its keys. This shell never ran, so the
  // immediate exit has to report the exit line itself.
  EXPECT_EXIT(
      {
        HeadlessShell shell([](std::string line) { std::fprintf(stderr, "line %s\n", line.c_str()); });
        shell.set_restart_cleanup([] { std::fputs("clean-up ran\n", stderr); });
        shell.exit_now(0);
      },
      ::testing::ExitedWithCode(0), "line [{]\"code\":0,\"type\":\"exit\"[}]\nclean-up ran");
}

TEST(HeadlessShell, CloseRequestClosesTheWindowUnlessAHandlerKeepsIt) {
  // Both outcomes use the same handler and a fresh shell, so the prevented close is the sole
  // difference between them.
  for (bool keep : {true, false}) {
    Harness h;
    h.shell().add_window_event_handler([keep](Shell&, WindowEvent& ev) {
      if (keep && ev.kind == WindowEventKind::CloseRequested) ev.prevent_close();
    });
    h.start();
    drive(h, {{"type", "window"}, {"event", "close-requested"}});
    h.on_main([] {});
    EXPECT_EQ(h.shell().has_window("main"), keep);
  }
}

TEST(HeadlessShell, WindowOperationsAreReportedAndTheMinimizeLineMinimizes) {
  Harness h;
  h.start();
  drive(h, {{"type", "minimize"}});
  h.on_main([] {});
  EXPECT_EQ(h.shell().is_window_minimized("main"), true);
  ASSERT_TRUE(h.shell().hide_application().has_value());
  // Hiding the whole application makes its window count as not visible, though no operation named
  // that window.
  EXPECT_EQ(h.shell().is_window_visible("main"), false);
  ASSERT_TRUE(h.shell().show_application().has_value());
  ASSERT_TRUE(h.shell().unminimize_window("main").has_value());
  ASSERT_TRUE(h.shell().show_window("main").has_value());
  ASSERT_TRUE(h.shell().focus_window("main").has_value());
  // A missing window is an error to the caller and leaves no line, so the list below holds a
  // single focus entry.
  EXPECT_FALSE(h.shell().focus_window("other").has_value());
  EXPECT_EQ(h.shell().is_window_minimized("main"), false);
  EXPECT_TRUE(h.shell().window_focused("main"));
  std::vector<json> reported;
  for (const auto& l : h.lines()) {
    if (l["type"] != "ready") reported.push_back(l);
  }
  // The list starts with hide-application: the user's minimize changes the state but reports
  // nothing, unlike the operations the application asks for.
  EXPECT_EQ(reported, (std::vector<json>{{{"type", "hide-application"}},
                                         {{"type", "show-application"}},
                                         {{"type", "unminimize"}, {"window", "main"}},
                                         {{"type", "show-window"}, {"window", "main"}},
                                         {{"type", "focus"}, {"window", "main"}}}));
}

TEST(HeadlessShell, EvaluationIsReportedAndCanBeMadeToFail) {
  Harness h;
  h.start();
  ASSERT_TRUE(h.shell().eval_script("main", "x();").has_value());
  EXPECT_EQ(h.wait_for([](const json& l) { return l["type"] == "eval"; }),
            (json{{"type", "eval"}, {"webview", "main"}, {"script", "x();"}}));
  EXPECT_FALSE(h.shell().eval_script("other", "x();").has_value());
  drive(h, {{"type", "eval-fails"}, {"value", true}});
  // The switch is queued like other driver lines; without this wait the evaluation below could
  // still run before it takes effect.
  h.on_main([] {});
  EXPECT_FALSE(h.shell().eval_script("main", "x();").has_value());
}

// The clipboard and the evaluation switch are driver lines like any other: a call sees the
// values set by the lines before it, never by those after it, however busy the main thread is.
TEST(HeadlessShell, ClipboardAndEvaluationSwitchKeepTheirPlaceAmongTheLines) {
  Harness h;
  h.shell().set_invoke_handler([](Shell& app, Invocation&& inv) {
    json clip = app.clipboard_text() ? json(*app.clipboard_text()) : json(nullptr);
    inv.responder.resolve(json{{"clip", clip}, {"eval", app.eval_script("main", "x();").has_value()}});
    return true;
  });
  h.start();
  std::promise<void> release;
  // Holds the main thread until all six lines are queued. Were the values set at once instead of
  // in turn, call 1 would see the final empty clipboard rather than "first", and call 2 would see
  // evaluation working again.
  h.shell().run_on_main([busy = release.get_future().share()] { busy.wait(); });
  drive(h, {{"type", "clipboard"}, {"text", "first"}});
  drive(h, {{"type", "invoke"}, {"id", 1}, {"cmd", "peek"}});
  drive(h, {{"type", "clipboard"}, {"text", nullptr}});
  drive(h, {{"type", "eval-fails"}, {"value", true}});
  drive(h, {{"type", "invoke"}, {"id", 2}, {"cmd", "peek"}});
  drive(h, {{"type", "eval-fails"}, {"value", false}});
  // Has to come before the responses are awaited, since the blocked main thread cannot answer any
  // call until then.
  release.set_value();
  EXPECT_EQ(h.response(1)["value"], (json{{"clip", "first"}, {"eval", true}}));
  EXPECT_EQ(h.response(2)["value"], (json{{"clip", nullptr}, {"eval", false}}));
}

TEST(HeadlessShell, FailedSetupStopsTheStartWith101) {
  Harness h;
  h.shell().set_setup([](Shell&) -> base::Result<void> { return base::fail("no coordinator"); });
  ShellConfig cfg{"Scrivlane", "0.16.0", "id", {{"main", "main", "Scrivlane", ""}}};
  ASSERT_TRUE(h.shell().build(cfg).has_value());
  // Runs on the test's own thread and returns by itself: a failed setup step gives the exit code
  // directly, with no exit request needed.
  EXPECT_EQ(h.shell().run({}), 101);
}

TEST(ShellDriver, RefusesLinesThatDoNotRead) {
  HeadlessShell shell(nullptr, 0);
  // Each line breaks one rule and is otherwise well formed, so the reason can be pinned down: the
  // invoke without cmd has an id, and the one without id has a cmd.
  const std::pair<std::string, std::string> cases[] = {
      {"not json", "line is not JSON"},
      {"[1]", "line is not a JSON object"},
      {R"({"cmd":"x"})", "line has no text member type"},
      {R"({"type":"invoke","id":1})", "invoke needs a text member cmd"},
      {R"({"type":"invoke","cmd":"x"})", "invoke needs a member id"},
      {R"({"type":"invoke","id":1,"cmd":"x","args":[]})", "member args must be an object"},
      {R"({"type":"invoke","id":1,"cmd":"x","webview":5})", "member webview must be a string"},
      {R"({"type":"page-load","event":"done","url":"u"})", "page-load event must be started or finished"},
      {R"({"type":"fly"})", "unknown line type fly"},
  };
  for (const auto& [line, reason] : cases) EXPECT_EQ(drive_line(shell, line), reason) << line;
}

// Arrays nested `depth` levels around 1, as text and as a value built in memory.
std::string nested_text(size_t depth) { return std::string(depth, '[') + "1" + std::string(depth, ']'); }

// Depth 0 gives 1 and depth 2 gives [[1]]. The value is built in a loop from the inside out, so
// depth costs no call stack.
json nested_value(size_t depth) {
  json v = 1;
  for (size_t i = 0; i < depth; ++i) {
    json outer = json::array();
    // Moved, since a copy would walk all inner levels again by recursion, which at 100000 levels
    // can exhaust the stack.
    outer.push_back(std::move(v));
    v = std::move(outer);
  }
  return v;
}

// A line nesting past the bound (in its args or its id), holding a NUL byte or text after its value
// is answered with its numbered error line and not acted on; the lines after it are.
TEST(ShellDriver, AnswersUnboundedLinesWithTheirNumberAndGoesOn) {
  Harness h;
  h.shell().set_invoke_handler([](Shell&, Invocation&& inv) {
    inv.responder.resolve(inv.args);
    return true;
  });
  h.start();
  // Far past the bound, to show that such a line is refused rather than followed down level by
  // level until the stack runs out. In the first line below, the explicit length keeps the NUL
  // byte and what follows it; a string made from the bare literal would end there.
  const std::string deep = nested_text(100000);
  // The line object and args take two levels, so x may nest 510.
  const std::string lines[] = {
      std::string("{\"type\":\"exit\"}\0garbage", 24),
      R"({"type":"invoke","id":2,"cmd":"echo","args":{"x":)" + deep + "}}",
      R"({"type":"invoke","id":)" + deep + R"(,"cmd":"echo"})",
      R"({"type":"exit"} {"type":"exit"})",
      R"({"type":"invoke","id":5,"cmd":"echo","args":{"x":)" + nested_text(511) + "}}",
      R"({"type":"invoke","id":6,"cmd":"echo","args":{"x":)" + nested_text(510) + "}}",
  };
  std::string input;
  for (const auto& l : lines) input += l + "\n";
  std::istringstream in(input);  // read to its end before the loop can exit
  start_input_reader(h.shared(), in);
  EXPECT_EQ(h.wait_exit(), 0);

  std::vector<json> errors;
  std::vector<json> answered;
  for (const auto& l : h.lines()) {
    if (l["type"] == "error") errors.push_back(l);
    if (l["type"] == "response") answered.push_back(l["id"]);
  }
  const std::string deep_reason = "line nested deeper than 512 levels";
  EXPECT_EQ(errors, (std::vector<json>{{{"type", "error"}, {"line", 1}, {"reason", "line holds a NUL byte"}},
                                       {{"type", "error"}, {"line", 2}, {"reason", deep_reason}},
                                       {{"type", "error"}, {"line", 3}, {"reason", deep_reason}},
                                       {{"type", "error"}, {"line", 4}, {"reason", "line is not JSON"}},
                                       {{"type", "error"}, {"line", 5}, {"reason", deep_reason}}}));
  // The handler resolves whatever reaches it, so a lone id 6 shows that the refused invokes never
  // became calls.
  EXPECT_EQ(answered, std::vector<json>{6});
  EXPECT_EQ(h.response(6)["value"], (json{{"x", nested_value(510)}}));
}

// A call whose argument nests past the bound (the argument object counting as one level) is
// answered with the shell's "invalid args" text and never reaches the handler.
TEST(HeadlessShell, RefusesArgumentsNestedPastTheBound) {
  Harness h;
  int handled = 0;
  h.shell().set_invoke_handler([&](Shell&, Invocation&& inv) {
    ++handled;
    // Answers with the number of arguments, so the accepted call, which has only `envelope`, gives
    // 1.
    inv.responder.resolve(json(inv.args.size()));
    return true;
  });
  h.start();
  // Goes to the shell as a value built in memory, past the driver and its line parser, so the
  // refusal comes from the shell's own check.
  h.invoke(1, "v2_settings_read", json{{"envelope", nested_value(100000)}});
  // The argument object is level 1, so 512 arrays make 513 and are refused, while the 511 of the
  // next call make exactly 512 and pass. The harmless `a` shows that the refusal names the
  // argument at fault.
  h.invoke(2, "v2_settings_read", json{{"a", 1}, {"envelope", nested_value(512)}});
  h.invoke(3, "v2_settings_read", json{{"envelope", nested_value(511)}});
  const std::string refusal = "invalid args `envelope` for command `v2_settings_read`: nested deeper than 512 levels";
  EXPECT_EQ(h.response(1)["error"], refusal);
  EXPECT_EQ(h.response(2)["error"], refusal);
  EXPECT_EQ(h.response(3)["value"], 1);
  // `handled` is written on the main thread; waiting for a task there makes sure that no call is
  // still under way when it is read.
  h.on_main([] {});
  EXPECT_EQ(handled, 1);
}

TEST(HeadlessShell, RecordsPluginsInOrderAndChecksFacilityCallsAgainstTheGrant) {
  Harness h;
  WindowStateSettings kept;
  kept.states.visible = true;
  // Taken by value because the elements of a braced list are const: the move below then empties
  // the loop's own copy.
  for (ShellPlugin p : {ShellPlugin(DialogsPlugin{}), ShellPlugin(OpenerPlugin{}), ShellPlugin(UpdaterPlugin{}),
                        ShellPlugin(WindowStatePlugin{kept})}) {
    h.shell().add_plugin(std::move(p));
  }
  std::vector<std::string_view> names;
  for (const ShellPlugin& p : h.shell().plugins()) names.push_back(plugin_name(p));
  EXPECT_EQ(names, (std::vector<std::string_view>{"dialogs", "opener", "updater", "window-state"}));
  EXPECT_EQ(std::get<WindowStatePlugin>(h.shell().plugins()[3]).settings, kept);

  // The single entry fixes facility, window and content. Of the calls below, the first matches all
  // three and the others each differ in one: the window, the facility, then the content.
  const GrantEntry entries[] = {{"dialog.message", "main", PageContent::Local}};
  // Set before the start, because the shell takes its grant from the configuration when it is
  // built.
  h.config().grant = *FacilityGrant::resolve(entries, {});
  bool handler_called = false;
  h.shell().set_invoke_handler([&](Shell&, Invocation&&) { return handler_called = true; });
  h.start();
  h.invoke(1, "dialog.message");
  h.invoke(2, "dialog.message", json::object(), "other", "main");
  h.invoke(3, "dialog.confirm");
  h.on_main([&] {});
  // Content is judged by the web view's current URL, so the very call that matched the grant
  // before now counts as remote.
  h.shell().set_webview_url("main", "https://example.com/");
  h.invoke(4, "dialog.message");
  EXPECT_EQ(h.response(1)["error"], "facility dialog.message is not available in this shell");
  EXPECT_EQ(h.response(2)["error"],
            "dialog.message not allowed: the grant holds no entry for window `other` and local content");
  EXPECT_EQ(h.response(3)["error"],
            "dialog.confirm not allowed: the grant holds no entry for window `main` and local content");
  EXPECT_EQ(h.response(4)["error"],
            "dialog.message not allowed: the grant holds no entry for window `main` and remote content");
  EXPECT_FALSE(handler_called);  // facility names never reach the application's handler
}

TEST(ShellMenu, AcceleratorsParseIntoTheirLinuxForm) {
  // Modifiers are read without regard to case and the key comes out in upper case. Refused are a
  // missing key, an unknown modifier, a key of two letters such as NN (though F4 is a key) and
  // empty text.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"CmdOrCtrl+N", "Ctrl+N"},
      {"CmdOrCtrl+Shift+W", "Ctrl+Shift+W"},
      {"cmdorctrl+shift+r", "Ctrl+Shift+R"},
      {"Alt+F4", "Alt+F4"},
      {"CmdOrCtrl+", std::nullopt},
      {"Hyper+N", std::nullopt},
      {"CmdOrCtrl+NN", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_accelerator(text), want) << text;
}

}  // namespace
}  // namespace scrivlane::platform
