// The application facilities as the page calls them, with the run events recorded where the
// shell would hand them to a web view. Needs no display.
#include "platform/gtk/app_facility.h"

#include <webkit2/webkit2.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/shell/shell_texts.h"

namespace scrivlane::platform::gtk {
namespace {

using nlohmann::json;

// Plays the page's side: `call` builds an Invocation and returns its answer as JSON, while events
// sent to web views are gathered in `sent_`. Configuration, counter and folders are plain test
// values, so results do not depend on the machine's directories.
class AppCalls : public ::testing::Test {
 protected:
  AppCalls() {
    config_.product_name = "Scrivlane";
    config_.version = "0.16.0";
    config_.identifier = "com.velto.scrivlane";
    PathSources paths;
    // Makes each folder's path from its name, so AppData becomes /f/AppData.
    paths.folder = [](Directory d) { return std::optional<std::string>("/f/" + std::string(directory_name(d))); };
    paths.cwd = [] { return std::optional<std::string>("/w"); };
    app_ = std::make_unique<AppFacilities>(
        config_, counter_,
        [this](const std::string& webview, std::string_view name, std::string payload) {
          // Stored parsed, so comparisons do not depend on how the payload text is laid out.
          sent_.push_back({webview, std::string(name), json::parse(payload)});
        },
        paths);
  }

  // The call's answer: the value when resolved, else {"refused": text}.
  json call(std::string_view name, json args = json::object(), std::string webview = "main") {
    Invocation inv;
    inv.command = std::string(name);
    inv.args = std::move(args);
    inv.window_label = webview;
    inv.webview_label = webview;
    std::optional<InvokeAnswer> got;
    // Writes into a local by reference, which works because the answer must arrive before `run`
    // returns; the check below fails otherwise.
    inv.responder = Responder([&](InvokeAnswer a) { got = std::move(a); });
    EXPECT_TRUE(app_->run(name, inv)) << name;
    EXPECT_TRUE(got.has_value()) << name;
    if (!got) return nullptr;
    json value = json::parse(got->json);
    // A refusal is wrapped so that it cannot pass for a plain string value: {"refused": "listener
    // 40 is not registered"}.
    return got->ok ? value : json{{"refused", value}};
  }

  struct Sent {
    std::string webview;
    std::string name;
    json payload;
    bool operator==(const Sent&) const = default;
  };

  ShellConfig config_;
  // Starting away from zero shows that ids are drawn from this counter and not from the size of
  // the listener map.
  std::atomic<unsigned> counter_{40};
  std::vector<Sent> sent_;
  // Declared last and so destroyed first, while the configuration and counter it refers to still
  // exist.
  std::unique_ptr<AppFacilities> app_;
};

TEST_F(AppCalls, TheApplicationsInformationComesFromTheConfigurationAndTheBuild) {
  EXPECT_EQ(call("app.name"), "Scrivlane");
  EXPECT_EQ(call("app.version"), "0.16.0");
  EXPECT_EQ(call("app.identifier"), "com.velto.scrivlane");
  const auto bundle = build_bundle_type();
  // Follows the build's own setting, so the test holds whether or not a package format is named.
  EXPECT_EQ(call("app.bundle_type"), bundle ? json(*bundle) : json(nullptr));
  EXPECT_EQ(call("app.supports_multiple_windows"), true);
  EXPECT_EQ(call("app.shell_version"), fmt::format("{}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(),
                                                   webkit_get_micro_version()));
  // The configuration is read at each call: the shell sets it when it is built.
  config_.product_name = "Other";
  EXPECT_EQ(call("app.name"), "Other");
  // The path facilities are served here too.
  EXPECT_EQ(call("path.resolve_directory", {{"directory", "AppData"}, {"path", "logs/x.log"}}),
            "/f/AppData/logs/x.log");

  Invocation other;
  // Fails the test if called: a name that is not taken must be left unanswered for another
  // facility.
  other.responder = Responder([](InvokeAnswer) { ADD_FAILURE() << "answered a name that is none of its own"; });
  EXPECT_FALSE(app_->run("menu.new", other));
  EXPECT_FALSE(app_->run("window.title", other));
}

TEST_F(AppCalls, ListenersHearRunEventsOncePerWebViewUntilRemoved) {
  RunEvent ready;
  app_->run_event(ready);  // nobody listens yet
  EXPECT_TRUE(sent_.empty());

  // The ids come back through json::parse as unsigned numbers, the only kind `app.remove_listener`
  // takes. A json made from the int literal 40 would be signed and refused.
  const json first = call("app.register_listener");
  const json second = call("app.register_listener");
  const json other = call("app.register_listener", json::object(), "side");
  EXPECT_EQ(first, 40);
  EXPECT_EQ(second, 41);
  EXPECT_EQ(other, 42);
  EXPECT_EQ(counter_.load(), 43u);  // the counter event.listen numbers from

  RunEvent exit_requested;
  exit_requested.kind = RunEventKind::ExitRequested;
  exit_requested.exit_code = 3;
  app_->run_event(exit_requested);
  const json payload{{"kind", "ExitRequested"}, {"code", 3}};
  // Three listeners give two sends, "main" before "side" because the web views are collected in a
  // sorted set.
  EXPECT_EQ(sent_, (std::vector<Sent>{{"main", "app-run-event", payload}, {"side", "app-run-event", payload}}));

  sent_.clear();
  // Web view "main" keeps its second listener, 41, so it must still hear the next event.
  EXPECT_EQ(call("app.remove_listener", {{"id", first}}), nullptr);
  RunEvent reopen;
  reopen.kind = RunEventKind::Reopen;
  reopen.has_visible_windows = true;
  app_->run_event(reopen);
  const json reopened{{"kind", "Reopen"}, {"hasVisibleWindows", true}};
  EXPECT_EQ(sent_, (std::vector<Sent>{{"main", "app-run-event", reopened}, {"side", "app-run-event", reopened}}));

  sent_.clear();
  EXPECT_EQ(call("app.remove_listener", {{"id", second}}), nullptr);
  EXPECT_EQ(call("app.remove_listener", {{"id", other}}), nullptr);
  app_->run_event(reopen);
  EXPECT_TRUE(sent_.empty());

  // Removing the same id twice is refused the second time, with the id in the text.
  EXPECT_EQ(call("app.remove_listener", {{"id", first}}), (json{{"refused", "listener 40 is not registered"}}));
  // One value for each way to fail: null, negative, text, fraction, and 2^40, which is unsigned
  // but above UINT32_MAX.
  for (const json& bad : {json(nullptr), json(-1), json("40"), json(1.5), json(uint64_t{1} << 40)}) {
    EXPECT_EQ(call("app.remove_listener", {{"id", bad}}),
              (json{{"refused", invalid_args_text("id", "app.remove_listener", "a listener id")}}))
        << bad.dump();
  }
  // A missing id is refused with the same text as a wrong one.
  EXPECT_EQ(call("app.remove_listener"),
            (json{{"refused", invalid_args_text("id", "app.remove_listener", "a listener id")}}));
  EXPECT_EQ(call("app.name"), "Scrivlane");
}

// Ready and Exit carry only their kind. The other two add their own key even when the event's
// field was never set: `code` is then null and `hasVisibleWindows` false.
TEST(RunEventPayload, EachKindCarriesWhatItSays) {
  RunEvent e;
  EXPECT_EQ(run_event_payload(e), (json{{"kind", "Ready"}}));
  e.kind = RunEventKind::Exit;
  EXPECT_EQ(run_event_payload(e), (json{{"kind", "Exit"}}));
  e.kind = RunEventKind::ExitRequested;
  EXPECT_EQ(run_event_payload(e), (json{{"kind", "ExitRequested"}, {"code", nullptr}}));
  e.kind = RunEventKind::Reopen;
  EXPECT_EQ(run_event_payload(e), (json{{"kind", "Reopen"}, {"hasVisibleWindows", false}}));
}

}  // namespace
}  // namespace scrivlane::platform::gtk
