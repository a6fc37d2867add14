// The desktop start-up: assembles the shell in a fixed order and runs its event loop.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "ipc/command_table.h"
#include "platform/shell/shell.h"

namespace scrivlane::app {

// The command table of this build: each command family's registration, in floor order (client,
// then the command rooms). A new family adds its `register_<family>_commands` call here. Fails
// when two families add the same name.
base::Result<std::shared_ptr<ipc::CommandTable>> build_command_table();

// Registers the managed states in their fixed order, each created empty. A state type registered
// twice fails with "managed state {type} is already registered".
base::Result<void> register_managed_states(platform::Shell& app);

// Configures `shell` for the desktop application, in this order: the client bootstrap script
// appended to the page start-up script, the menu builder and menu-event handler, the managed
// states, the invoke handler over `table`, the setup step, the window-event hook.
// Fails when a state cannot be registered.
base::Result<void> configure_desktop_shell(platform::Shell& shell, std::shared_ptr<const ipc::CommandTable> table);

// Runs `body` on a thread of its own with a stack of `stack_bytes` and waits for it. Fails with
// "unable to create thread with 8MiB stack: {reason}"-style text (the size as given in MiB) when
// the thread cannot be created, and with the panic text when `body` throws.
struct BigStackFailure {
  bool thread_not_created = false;
  std::string text;
};
std::optional<BigStackFailure> run_on_big_stack(size_t stack_bytes, const std::function<void()>& body);

// The desktop start-up over the headless shell and its JSON-lines driver on `in` and `out`:
// blocks the exit signals (SIGTERM, SIGINT and SIGHUP become quit requests), configures the
// shell, builds the configuration on an 8 MiB thread, builds the shell and runs its event loop
// with the quit's run-event callback. Answers the process's exit status (101 when the start
// fails).
int run_desktop(std::istream& in, std::ostream& out);

}  // namespace scrivlane::app
