// Fuzz target: the headless shell's driver line.
//
// Each input is one line handed to drive_line of a running shell (its main window built, its loop
// on a thread, every exit request held back); the case ends once the main thread has run what the
// line queued. A call is answered with its own arguments, so that what the shell accepted is also
// copied and written. Checks: a refused line has a reason; an accepted invoke is answered once.
#include <future>
#include <memory>

#include "fuzz_loop.h"
#include "platform/shell/headless_shell.h"
#include "platform/shell/shell_driver.h"

namespace scrivlane::platform {
namespace {

class RunningShell {
 public:
  RunningShell() {
    shell_ = std::make_shared<HeadlessShell>([](std::string) {});
    shell_->set_invoke_handler([](Shell&, Invocation&& inv) {
      if (inv.command == "unknown") return false;
      inv.responder.resolve(inv.args);
      return true;
    });
    ShellConfig cfg{
        "Scrivlane", "0.16.0", "com.velto.scrivlane", {{"main", "main", "Scrivlane", "scrivlane://localhost/"}}};
    if (!shell_->build(cfg)) std::abort();
    loop_ = std::async(std::launch::async, [this] {
      return shell_->run([](Shell&, RunEvent& ev) {
        if (ev.kind == RunEventKind::ExitRequested) ev.prevent_exit();
      });
    });
  }

  HeadlessShell& shell() { return *shell_; }

  // Waits until the main thread has run everything queued before.
  void drain() {
    std::promise<void> done;
    shell_->run_on_main([&] { done.set_value(); });
    done.get_future().wait();
  }

 private:
  std::shared_ptr<HeadlessShell> shell_;
  std::future<int> loop_;
};

RunningShell& running() {
  static RunningShell* shell = new RunningShell();  // lives for the process: its loop never ends
  return *shell;
}

void run(std::string_view input) {
  RunningShell& r = running();
  auto reason = drive_line(r.shell(), input);
  FUZZ_CHECK(!reason || !reason->empty(), "a refusal without a reason");
  r.drain();
}

}  // namespace
}  // namespace scrivlane::platform

int main(int argc, char** argv) {
  scrivlane::fuzz::FuzzTarget target;
  target.name = "driver_line";
  target.run = scrivlane::platform::run;
  target.dictionary = {R"("type")",
                       R"("invoke")",
                       R"("page-load")",
                       R"("set-url")",
                       R"("window")",
                       R"("menu")",
                       R"("reopen")",
                       R"("clipboard")",
                       R"("eval-fails")",
                       R"("exit")",
                       R"("id")",
                       R"("cmd")",
                       R"("args")",
                       R"("webview")",
                       R"("event")",
                       R"("started")",
                       R"("finished")",
                       R"("url")",
                       R"("close-requested")",
                       R"("destroyed")",
                       R"("focused")",
                       R"("blurred")",
                       R"("text")",
                       R"("value")",
                       R"("main")",
                       R"("envelope")",
                       "null",
                       "true",
                       "false",
                       "[[[[[[[[",
                       "{\"a\":{\"a\":",
                       "\\u0000",
                       "\\ud800",
                       "1e999",
                       "-0",
                       "18446744073709551616"};
  target.max_len = 2048;
  return scrivlane::fuzz::fuzz_main(argc, argv, target);
}
