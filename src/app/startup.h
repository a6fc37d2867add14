// The desktop start-up: assembles the shell in a fixed order and runs its event loop.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

// The settings the window-state plugin is added with: size, position and the maximised flag of
// every window (no other state, no window left out, none skips restoring), in ".window-state.json".
platform::WindowStateSettings window_state_settings();

// Configures `shell` for the desktop application, in this order: the client bootstrap script
// appended to the page start-up script, the page-load handler, the menu builder, the menu-event
// handler, the plugins (native dialogs, opener, updater, window state with
// window_state_settings()), the managed states, the invoke handler over `table`, the setup step,
// the window-event hook. Fails when a state cannot be registered.
base::Result<void> configure_desktop_shell(platform::Shell& shell, std::shared_ptr<const ipc::CommandTable> table);

// Runs `body` on a thread of its own with a stack of `stack_bytes` and waits for it. Fails with
// "unable to create thread with 8MiB stack: {reason}"-style text (the size as given in MiB) when
// the thread cannot be created, and with the panic text when `body` throws.
struct BigStackFailure {
  bool thread_not_created = false;
  std::string text;
};
std::optional<BigStackFailure> run_on_big_stack(size_t stack_bytes, const std::function<void()>& body);

// The shell a desktop start runs in, and what its host does around the event loop.
struct DesktopHost {
  std::shared_ptr<platform::Shell> shell;
  // After the shell is built, before its loop runs (the headless driver starts reading its
  // input); a failure ends the start with 101.
  std::function<base::Result<void>()> before_run;
  // After the loop has ended (the headless driver flushes its output).
  std::function<void()> after_run;
};

// Makes the host; called once the exit signals are blocked, before any other thread starts.
using DesktopHostFactory = std::function<base::Result<DesktopHost>()>;

// Builds the application configuration for a shell serving its frontend under `frontend_scheme`.
using ConfigBuilder = std::function<base::Result<platform::ShellConfig>(std::string_view frontend_scheme)>;

// The configuration of this build (config::generated_context).
base::Result<platform::ShellConfig> build_app_config(std::string_view frontend_scheme);

// The desktop start-up: blocks the exit signals (SIGTERM, SIGINT and SIGHUP become quit
// requests), makes the host, configures its shell, builds the configuration with `build_config`
// on an 8 MiB thread, builds the shell and runs its event loop with the quit's run-event
// callback. Reads no environment and no argument. Answers the process's exit status (101, with a
// line on standard error, when the start fails).
int run_desktop(const DesktopHostFactory& make_host, const ConfigBuilder& build_config = build_app_config);

}  // namespace scrivlane::app
