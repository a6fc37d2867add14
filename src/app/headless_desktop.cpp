/*
 * Supplies run_desktop with a host that writes through one output thread and reads its input on
 * another. The factory starts the writer, before_run starts the reader once the shell is built,
 * and after_run flushes after the loop.
 */
#include "app/headless_desktop.h"

#include <iostream>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "platform/shell/headless_shell.h"
#include "platform/shell/shell_driver.h"

namespace scrivlane::app {

int run_headless_desktop(std::istream& in, std::ostream& out, const ConfigBuilder& build_config) {
  // These live outside the factory because the host's hooks capture them by reference and run
  // after make_host has returned.
  std::shared_ptr<platform::LineWriter> writer;
  std::shared_ptr<platform::HeadlessShell> headless;
  auto make_host = [&]() -> base::Result<DesktopHost> {
    auto started = platform::LineWriter::start(out);
    if (!started) return base::fail(fmt::format("cannot start the output thread: {}", started.error().text()));
    writer = std::move(*started);
    // The shell's sink holds its own copy of the pointer, which keeps the writer alive as long as
    // the sink.
    headless = std::make_shared<platform::HeadlessShell>(
        [w = writer](platform::OutputLine line) { w->write(std::move(line)); });
    // The restart replaces the process at once: what the driver queued goes out first.
    headless->set_restart_cleanup([w = writer] { w->flush(); });
    DesktopHost host;
    host.shell = headless;
    host.before_run = [&]() -> base::Result<void> {
      if (auto reading = platform::start_input_reader(headless, in); !reading) {
        return base::fail(fmt::format("cannot start the input thread: {}", reading.error().text()));
      }
      return {};
    };
    host.after_run = [&] { writer->flush(); };
    return host;
  };
  return run_desktop(make_host, build_config);
}

int run_headless_desktop_on_stdio() { return run_headless_desktop(std::cin, std::cout); }

}  // namespace scrivlane::app
