// The development build's configuration over the GTK shell in process: the main window loads its
// page from a development server on loopback, reached under the frontend host
// ("scrivlane.localhost", which the system's resolver need not know), and that page is the
// application's own content: it takes its client run, says hello through the real channel, is
// granted a facility and reaches the dispatcher. Run inside tests/gui/gui-session.
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/dispatcher.h"
#include "app/startup.h"
#include "config/generated_context.h"
#include "platform/gtk/gtk_shell.h"
#include "platform/gtk/testing/page_harness.h"
#include "platform/testing/loopback_http_server.h"

namespace scrivlane {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr std::string_view kPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"></head><body><script>
const api = window.__SCRIVLANE_INTERNALS__;
const answer = (p) => p.then((v) => ({ ok: true, v }), (e) => ({ ok: false, e }));
const caller = (run) => ({ kind: 'ui', clientRun: run, resource: { kind: 'app' } });
(async () => {
  const results = { href: location.href };
  const run = await window.__SCRIVLANE_CLIENT_BOOTSTRAP__.take();
  results.run = run;
  results.hello = await answer(api.invoke('v2_lifecycle_client_hello',
      { envelope: { caller: caller(run), payload: { clientRun: run } } }));
  results.listen = await answer(api.invoke('event.listen', { event: 'x' }));
  results.ack = await answer(api.invoke('v2_lifecycle_quit_ack',
      { envelope: { caller: caller(run), payload: { generation: 1 } } }));
  await api.invoke('test_report', results);
})();
</script></body></html>)HTML";

TEST(DevServerGui, ThePageOfTheDevelopmentServerIsLocalContentAndSaysHello) {
  platform::testing::LoopbackHttpServer server;
  server.add(platform::testing::ScriptedAnswer::text(200, std::string(kPage), "text/html; charset=utf-8"));
  const std::string url = fmt::format("http://scrivlane.localhost:{}/", server.port());

  auto shell = std::make_shared<platform::gtk::GtkShell>();
  auto table = app::build_command_table();
  ASSERT_TRUE(table) << table.error().text();
  ASSERT_TRUE(app::configure_desktop_shell(*shell, *table));

  std::mutex mu;
  json report;
  auto dispatch = app::invoke_handler_shim(std::make_shared<const app::Dispatcher>(*table));
  shell->set_invoke_handler([&, dispatch](platform::Shell& app, platform::Invocation&& inv) {
    json got;
    if (!platform::gtk::testing::take_report(app, inv, got, "test_report")) return dispatch(app, std::move(inv));
    std::lock_guard lock(mu);
    report = std::move(got);
    return true;
  });

  auto config = app::build_app_config(shell->frontend_scheme());
  ASSERT_TRUE(config) << config.error().text();
  ASSERT_TRUE(config::use_dev_server(*config, url));
  ASSERT_TRUE(shell->build(*config));

  // No quit negotiation: the report's exit ends the run at once.
  const int code = platform::gtk::testing::run_with_deadline(*shell, 60s);
  ASSERT_EQ(code, 0) << "the page did not report in time";

  // The page came from the server, asked for under the frontend host.
  ASSERT_FALSE(server.requests().empty());
  EXPECT_EQ(server.requests().front().header("host"), fmt::format("scrivlane.localhost:{}", server.port()));

  std::lock_guard lock(mu);
  EXPECT_EQ(report["href"], url);
  const std::string run = report["run"].get<std::string>();
  EXPECT_TRUE(run.starts_with("1:")) << run;
  EXPECT_EQ(report["hello"]["ok"], true) << report.dump();
  EXPECT_EQ(report["listen"]["ok"], true) << report.dump();
  // An application command past its guards: no quit is pending, so there is nothing to
  // acknowledge.
  EXPECT_EQ(report["ack"], (json{{"ok", true}, {"v", false}})) << report.dump();
}

}  // namespace
}  // namespace scrivlane
