// The desktop start-up over the GTK shell in process: the application's configuration and core,
// with a test page in place of the frontend. The page in "main" takes its client run and says
// hello through the real channel; a page in a second window "other" is refused every facility and
// its application command is stale. Run inside tests/gui/gui-session.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/dispatcher.h"
#include "app/startup.h"
#include "platform/gtk/gtk_shell.h"
#include "platform/gtk/testing/page_harness.h"
#include "quit/quit_coordinator.h"

namespace scrivlane {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Both windows load this one page, and the fragment in the address decides which branch the script
// takes. Each branch collects the outcome of its calls, refusals included, and sends them back
// through a test command. The handler below stores the two reports and ends the main loop when the
// second arrives; only then does the test look at them. The set-up goes in order: command table,
// shell, handler, configuration with the page installed, build, run.
constexpr std::string_view kPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"></head><body><script>
const api = window.__SCRIVLANE_INTERNALS__;
const answer = (p) => p.then((v) => ({ ok: true, v }), (e) => ({ ok: false, e }));
const caller = (run) => ({ kind: 'ui', clientRun: run, resource: { kind: 'app' } });
(async () => {
  const results = {};
  if (location.hash === '#other') {
    results.listen = await answer(api.invoke('event.listen', { event: 'x' }));
    results.message = await answer(api.invoke('dialog.message', { message: 'hi' }));
    results.hello = await answer(api.invoke('v2_lifecycle_client_hello',
        { envelope: { caller: caller('1:00000000000000000000000000'), payload: { clientRun: '1:00000000000000000000000000' } } }));
    await api.invoke('test_report_other', results);
    return;
  }
  const run = await window.__SCRIVLANE_CLIENT_BOOTSTRAP__.take();
  results.run = run;
  results.secondTake = await window.__SCRIVLANE_CLIENT_BOOTSTRAP__.take();
  results.hello = await answer(api.invoke('v2_lifecycle_client_hello',
      { envelope: { caller: caller(run), payload: { clientRun: run } } }));
  results.listen = await answer(api.invoke('event.listen', { event: 'x' }));
  await api.invoke('test_report', results);
})();
</script></body></html>)HTML";

TEST(DesktopStartupGui, TheMainPageSaysHelloAndAnotherWindowIsRefused) {
  auto shell = std::make_shared<platform::gtk::GtkShell>();
  auto table = app::build_command_table();
  ASSERT_TRUE(table) << table.error().text();
  ASSERT_TRUE(app::configure_desktop_shell(*shell, *table));

  std::mutex mu;
  json main_report, other_report;
  std::atomic<int> reports{0};
  // The test's own command beside the application's dispatcher, which answers everything else.
  auto dispatch = app::invoke_handler_shim(std::make_shared<const app::Dispatcher>(*table));
  // The reports, the mutex and the counter are captured by reference, so they have to stay alive
  // while the loop runs. Returning true marks the command as handled.
  shell->set_invoke_handler([&, dispatch](platform::Shell& app, platform::Invocation&& inv) {
    if (inv.command == "test_report" || inv.command == "test_report_other") {
      {
        // The lock covers only the store and is released before the responder and the exit are
        // touched.
        std::lock_guard lock(mu);
        (inv.command == "test_report" ? main_report : other_report) = inv.args;
      }
      inv.responder.resolve(nullptr);
      // The windows may report in either order. The counter reaches 2 once, on the later report,
      // and this relies on each page reporting a single time.
      if (++reports == 2) app.exit(0);
      return true;
    }
    return dispatch(app, std::move(inv));
  });

  auto config = app::build_app_config(shell->frontend_scheme());
  ASSERT_TRUE(config) << config.error().text();
  const platform::gtk::testing::EmbeddedPage page(kPage);
  page.install(*config);
  // A copy, because push_back may move the vector's elements. It is taken after the page is
  // installed, so the second window starts from the finished configuration.
  platform::WindowConfig other = config->windows.at(0);
  other.label = "other";
  other.webview_label = "other";
  // Has to match the '#other' that the script compares with location.hash; otherwise both windows
  // would act as the main page.
  other.url += "#other";
  config->windows.push_back(other);
  ASSERT_TRUE(shell->build(*config));

  // Blocks until the handler asks for exit or the 60 seconds are over. The fatal check on the code
  // keeps the test from reading reports that never arrived.
  const int code = platform::gtk::testing::run_with_deadline(*shell, 60s, quit::on_run_event);
  ASSERT_EQ(code, 0) << "the pages did not report in time";

  std::lock_guard lock(mu);
  const std::string run = main_report["run"].get<std::string>();
  EXPECT_TRUE(run.starts_with("1:")) << run;
  // Two characters for the "1:" prefix and 26 for the rest.
  EXPECT_EQ(run.size(), 2u + 26u);
  // The client run is handed out once per page; a second take gets null.
  EXPECT_TRUE(main_report["secondTake"].is_null());
  EXPECT_EQ(main_report["hello"]["ok"], true) << main_report.dump();
  EXPECT_EQ(main_report["listen"]["ok"], true) << main_report.dump();

  // For the two facilities only the refusal is checked, while the exact error is left open.
  EXPECT_EQ(other_report["listen"]["ok"], false);
  EXPECT_EQ(other_report["message"]["ok"], false);
  // The second window never takes a client run; it sends a made-up one of the same form and is
  // answered with the full "stale-client" error.
  EXPECT_EQ(other_report["hello"], (json{{"ok", false}, {"e", {{"code", "stale-client"}}}})) << other_report.dump();
}

}  // namespace
}  // namespace scrivlane
