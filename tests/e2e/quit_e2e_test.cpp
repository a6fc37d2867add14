// Quitting through the binary: the exit request negotiated with the page, the watchdog that ends
// a silent negotiation, and the window close and reopen.
#include <chrono>
#include <filesystem>

#include "e2e_app.h"

namespace scrivlane::e2e {
namespace {

// The tests end or hide a running process from outside, by an exit line, a signal, the end of its
// input or a window event, and play the page's part in the answer. A request to exit arrives as an
// event with a generation number; in the ordinary case the page acknowledges that number, settles
// an exit transition and completes the quit by naming that transition. greet() stores the client
// run that call() puts into its envelopes, so it has to come first. ends() reads the output until
// it closes, so no further response can be read after it.
bool is_event(const json& l, std::string_view name) { return l["type"] == "event" && l["name"] == name; }

class QuitE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/scrivlane-quit-XXXXXX";
    // mkdtemp fills in the name in place, which is why the template is a local array and not a
    // literal.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::vector<std::string> env() const { return {"HOME=" + dir_, "XDG_DATA_HOME=" + dir_ + "/data"}; }

  // Ready, a trusted page load and the hello of its client.
  void greet(App& app) { run_ = app.connect(); }
  json call(App& app, int id, const std::string& cmd, json payload) {
    app.send(invoke(id, cmd, {{"envelope", {{"caller", app_caller(run_)}, {"payload", std::move(payload)}}}}));
    return app.response(id);
  }
  // The status the process ended with, after its last line {"type":"exit","code":0}.
  int ends(App& app) {
    // next() yields nothing once the output has ended, so last is left holding the final line.
    json last;
    while (auto l = app.next()) last = *l;
    EXPECT_EQ(last, (json{{"type", "exit"}, {"code", 0}}));
    return app.wait_status();
  }

  std::string dir_;
  // Empty until greet() has run.
  std::string run_;
};

TEST_F(QuitE2e, AnExitLineIsAcknowledgedSettledAndCompleted) {
  App app(env());
  greet(app);
  app.send({{"type", "exit"}});
  // Takes the first event of whatever name, so the check below also proves that no other event
  // came before the exit request.
  const json requested = app.until([](const json& l) { return l["type"] == "event"; });
  ASSERT_EQ(requested["name"], "v2-lifecycle-exit-requested");
  EXPECT_EQ(requested["frame"]["scope"], (json{{"kind", "app"}}));
  EXPECT_EQ(requested["frame"]["payload"], (json{{"generation", 1}}));
  EXPECT_TRUE(requested["frame"]["eventSeq"].is_number_unsigned());

  // True because generation 1 is the request now pending; with no request pending, the same call
  // answers false in the reopen test.
  EXPECT_EQ(call(app, 2, "v2_lifecycle_quit_ack", {{"generation", 1}})["value"], true);
  // Must repeat the client run and sequence given to transition_request(), since the completion
  // below refers to the settled transition through them.
  const json op = {{"clientRun", run_}, {"sequence", 1}};
  const json exit_request = transition_request(run_, 1, nullptr, {{"kind", "exit-normal"}});
  const json settled = call(app, 3, "v2_lifecycle_transition", {{"request", exit_request}});
  ASSERT_EQ(settled["value"]["action"], "exit-normal") << settled.dump();
  const json completed =
      call(app, 4, "v2_lifecycle_quit_complete", {{"authority", {{"kind", "transition"}, {"operation", op}}}});
  EXPECT_EQ(completed["value"], true) << completed.dump();
  EXPECT_EQ(ends(app), 0);
}

TEST_F(QuitE2e, SigtermIsAnExitRequestAndASecondOneAsksForTheEmergencyExit) {
  App app(env());
  greet(app);
  ASSERT_EQ(kill(app.pid(), SIGTERM), 0);
  const json requested = app.until([](const json& l) { return l["type"] == "event"; });
  EXPECT_EQ(requested["name"], "v2-lifecycle-exit-requested");
  EXPECT_EQ(requested["frame"]["scope"], (json{{"kind", "app"}}));
  EXPECT_EQ(requested["frame"]["payload"], (json{{"generation", 1}}));
  // The first request is still unanswered when this signal arrives, which turns it into an
  // emergency with the next generation, 2.
  ASSERT_EQ(kill(app.pid(), SIGTERM), 0);
  const json emergency = app.until([](const json& l) { return l["type"] == "event"; });
  EXPECT_EQ(emergency["name"], "v2-lifecycle-emergency-exit-requested");
  EXPECT_EQ(emergency["frame"]["payload"], (json{{"generation", 2}}));
  // The emergency authority is the pair ["emergency", 2] rather than an object, and it completes
  // the quit without an acknowledgement or a transition.
  EXPECT_EQ(call(app, 2, "v2_lifecycle_quit_complete", {{"authority", {"emergency", 2}}})["value"], true);
  EXPECT_EQ(ends(app), 0);
}

// End of input is an exit request like any other: held back, and ended by the 6 s watchdog when
// the page never answers.
TEST_F(QuitE2e, EndOfInputIsHeldUntilTheSilentPageIsOverruled) {
  App app(env());
  // Any response will do, even an error: it shows that the process is answering before its input
  // is closed. No client says hello, so nobody answers the exit request.
  app.send(invoke(1, "v2_settings_read", json::object()));
  app.until([](const json& l) { return l["type"] == "response"; });
  const auto start = std::chrono::steady_clock::now();
  app.close_input();
  app.until([](const json& l) { return is_event(l, "v2-lifecycle-exit-requested"); });
  EXPECT_EQ(ends(app), 0);
  // The clock started before the input was closed, so the limit covers the 6 s watchdog and leaves
  // 2 s for the rest of the shutdown.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
}

TEST_F(QuitE2e, ACloseHidesTheApplicationAndAReopenRevealsTheWindow) {
  App app(env());
  greet(app);
  app.send({{"type", "window"}, {"event", "close-requested"}});
  EXPECT_EQ(app.next(), (json{{"type", "hide-application"}}));
  // The order counts as well: the application is shown first, then the window is unminimized,
  // shown and focused.
  const std::vector<json> revealed = {{{"type", "show-application"}},
                                      {{"type", "unminimize"}, {"window", "main"}},
                                      {{"type", "show-window"}, {"window", "main"}},
                                      {{"type", "focus"}, {"window", "main"}}};
  // Stops early if the output ends, so a missing line shows up as a failed comparison instead of
  // an endless loop.
  auto next_lines = [&](size_t n) {
    std::vector<json> lines;
    while (lines.size() < n) {
      auto l = app.next();
      if (!l) break;
      lines.push_back(*l);
    }
    return lines;
  };
  app.send({{"type", "reopen"}});
  EXPECT_EQ(next_lines(4), revealed);
  // The window kept its page and client run.
  EXPECT_EQ(call(app, 2, "v2_lifecycle_quit_ack", {{"generation", 1}})["value"], false);
  // Visible and not minimized: nothing happens. Minimized: it is revealed again.
  app.send({{"type", "reopen"}});
  // This request serves as a probe: its response has to be the very next line, which proves that
  // the reopen before it wrote nothing. That is why next() is used and not call().
  app.send(invoke(3, "v2_lifecycle_quit_ack",
                  {{"envelope", {{"caller", app_caller(run_)}, {"payload", {{"generation", 1}}}}}}));
  EXPECT_EQ(app.next(), (json{{"type", "response"}, {"id", 3}, {"ok", true}, {"value", false}}));
  app.send({{"type", "minimize"}});
  app.send({{"type", "reopen"}});
  EXPECT_EQ(next_lines(4), revealed);
  app.quit();
  EXPECT_EQ(ends(app), 0);
}

}  // namespace
}  // namespace scrivlane::e2e
