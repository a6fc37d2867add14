// The desktop start-up over the GTK shell, restarted in place: the first image waits for its page
// to take its client run, notes its live child processes (WebKit's web and network processes)
// and restarts; the same program starts again as a second image, which must come up as the
// application with one window of its own, its page taking its run, while none of the first
// image's children is left. Run inside tests/gui/gui-session; the stages hand over through the
// environment, which exec keeps.
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "app/dispatcher.h"
#include "app/startup.h"
#include "platform/gtk/gtk_shell.h"
#include "platform/gtk/testing/page_harness.h"
#include "platform/gtk/testing/widget_search.h"
#include "platform/program_path.h"
#include "platform/testing/child_processes.h"
#include "quit/quit_coordinator.h"

namespace {

using namespace scrivlane;
using namespace std::chrono_literals;

constexpr const char* kStageVariable = "SCRIVLANE_RESTART_TEST_OLD_CHILDREN";

constexpr std::string_view kPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"></head><body><script>
(async () => {
  const run = await window.__SCRIVLANE_CLIENT_BOOTSTRAP__.take();
  await window.__SCRIVLANE_INTERNALS__.invoke('test_ready', { run });
})();
</script></body></html>)HTML";

// The children of this process that have not ended (a zombie has ended: only its parent's wait
// is missing, and the new image does not know it).
std::set<int> live_children() {
  std::set<int> out;
  for (pid_t pid : platform::testing::children_of_this_process(/*live_only=*/true)) out.insert(static_cast<int>(pid));
  return out;
}

std::set<int> parse_pids(const char* text) {
  std::set<int> out;
  std::istringstream in(text);
  for (int pid = 0; in >> pid;) out.insert(pid);
  return out;
}

int visible_toplevels() {
  int n = 0;
  for (GtkWindow* w : platform::gtk::testing::toplevels()) {
    if (gtk_window_get_window_type(w) == GTK_WINDOW_TOPLEVEL && gtk_widget_get_visible(GTK_WIDGET(w))) ++n;
  }
  return n;
}

int fail(const std::string& text) {
  std::fprintf(stderr, "FAIL restart: %s\n", text.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  platform::record_program_image(argc, argv);
  const char* old_text = std::getenv(kStageVariable);
  const bool second = old_text != nullptr;
  const std::set<int> old_children = second ? parse_pids(old_text) : std::set<int>{};
  if (second && old_children.empty()) return fail("the first image noted no child processes");

  auto shell = std::make_shared<platform::gtk::GtkShell>();
  auto table = app::build_command_table();
  if (!table) return fail(table.error().text());
  if (!app::configure_desktop_shell(*shell, *table)) return fail("the desktop start-up did not configure");

  std::atomic<bool> ready{false};
  std::atomic<int> windows{-1};
  std::string left_over;  // written on the main thread before exit, read after run
  auto dispatch = app::invoke_handler_shim(std::make_shared<const app::Dispatcher>(*table));
  shell->set_invoke_handler([&, dispatch](platform::Shell& app, platform::Invocation&& inv) {
    if (inv.command != "test_ready") return dispatch(app, std::move(inv));
    inv.responder.resolve(nullptr);
    if (ready.exchange(true)) return true;
    if (!second) {
      std::string pids;
      for (int pid : live_children()) pids += std::to_string(pid) + " ";
      ::setenv(kStageVariable, pids.c_str(), 1);
      std::fprintf(stderr, "restart: the first image's children: %s\n", pids.c_str());
      app.restart();
    }
    app.run_on_main([&, s = &app] {
      windows = visible_toplevels();
      // The old children were ended before the exec; one still alive here was left behind. A
      // child that is ending may take a moment to be gone, so it gets a bounded wait.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      for (;;) {
        left_over.clear();
        const std::set<int> now = live_children();
        for (int pid : old_children) {
          if (now.contains(pid)) left_over += std::to_string(pid) + " ";
        }
        if (left_over.empty() || std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      s->exit(0);
    });
    return true;
  });

  auto config = app::build_app_config(shell->frontend_scheme());
  if (!config) return fail(config.error().text());
  const platform::gtk::testing::EmbeddedPage page(kPage);
  page.install(*config);
  if (auto built = shell->build(*config); !built) return fail(built.error().text());

  const int code = platform::gtk::testing::run_with_deadline(*shell, 60s, quit::on_run_event);

  if (!second) return fail("the first image ended (" + std::to_string(code) + ") without restarting");
  if (!ready) return fail("the second image's page never took its run (" + std::to_string(code) + ")");
  if (code != 0) return fail("the second image ended with " + std::to_string(code));
  if (windows != 1) return fail(std::to_string(windows.load()) + " visible windows after the restart");
  if (!left_over.empty()) return fail("children of the first image still alive: " + left_over);
  std::printf("restart: one window, none of the first image's children (%s) left\n", old_text);
  return 0;
}
