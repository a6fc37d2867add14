/*
 * Brings the desktop application up over the shell a host factory supplies, runs its event loop
 * and returns the loop's status. run_desktop sets the order: block the exit signals, make the
 * host, build the command table, configure the shell, build the configuration on a thread with a
 * large stack, build the shell, then start the input and signal readers and run. A step that fails
 * before the loop prints one line to standard error and ends with status 101. The states
 * registered on the way are found again by type, in setup_app among others.
 */
#include "app/startup.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <utility>

#include <fmt/format.h>

#include "app/app_menu.h"
#include "app/dispatcher.h"
#include "app/setup_app.h"
#include "base/panic.h"
#include "bridge/commands/inject_commands.h"
#include "client/client_bootstrap_script.h"
#include "client/client_commands.h"
#include "client/page_load.h"
#include "config/generated_context.h"
#include "discussions/commands/discussion_commands.h"
#include "discussions/pane_registry.h"
#include "discussions/pane_registry_access_adapter.h"
#include "document/commands/compile_commands.h"
#include "engines/discuss_state.h"
#include "engines/model_catalogue.h"
#include "engines/pane_registry_access.h"
#include "journal/commands/journal_commands.h"
#include "lifecycle/lifecycle_commands.h"
#include "materials/commands/material_commands.h"
#include "mutation/capture_commands.h"
#include "mutation/capture_revision_state.h"
#include "mutation/mutation_commands.h"
#include "platform/shell/exit_signals.h"
#include "proof/proof_commands.h"
#include "quit/emergency_exit.h"
#include "quit/platform_commands.h"
#include "quit/quit_commands.h"
#include "quit/quit_coordinator.h"
#include "quit/relaunch.h"
#include "quit/window_events.h"
#include "settings/commands/settings_commands.h"
#include "settings/settings_state.h"
#include "store/doc_state.h"
#include "store/doc_watcher.h"
#include "store/snapshot_delivery.h"
#include "update/commands/update_commands.h"
#include "update/update_task_coordinator.h"

namespace scrivlane::app {

namespace {

constexpr size_t kConfigStackBytes = 8u << 20;  // 8 MiB

// Registers a default-constructed T. The shell refuses a second object of the same type; the new
// one is then dropped and the error names the type.
template <class T>
base::Result<void> manage_new(platform::Shell& app) {
  if (!app.states().manage(std::make_shared<T>()))
    return base::fail(fmt::format("managed state {} is already registered", platform::readable_type_name(typeid(T))));
  return {};
}

// Lives on the stack of run_on_big_stack, which joins the thread before it returns. The thread
// writes `panic` and the caller reads it only after the join, so no lock is needed.
struct BigStackCall {
  const std::function<void()>* body;
  std::optional<std::string> panic;
};

// An exception that left a thread's start function would terminate the process, so it is turned
// into text here and handed back through the call record.
void* big_stack_main(void* arg) {
  auto* call = static_cast<BigStackCall*>(arg);
  try {
    (*call->body)();
  } catch (...) {
    call->panic = base::panic_text(std::current_exception());
  }
  return nullptr;
}

}  // namespace

base::Result<std::shared_ptr<ipc::CommandTable>> build_command_table() {
  auto table = std::make_shared<ipc::CommandTable>();
  using Registration = base::Result<void> (*)(ipc::CommandTable&);
  // Families are added in list order. The first one that reports an error ends the build, and the
  // partly filled table is discarded.
  for (Registration add :
       {client::register_client_commands, document::commands::register_compile_commands,
        settings::commands::register_settings_commands, lifecycle::register_lifecycle_commands,
        mutation::register_mutation_commands, mutation::register_capture_commands, quit::register_quit_commands,
        proof::register_proof_commands, update::commands::register_update_commands,
        journal::commands::register_journal_commands, discussions::commands::register_discussion_commands,
        quit::register_emergency_commands, quit::register_platform_commands,
        materials::commands::register_material_commands, bridge::commands::register_inject_commands}) {
    if (auto ok = add(*table); !ok) return std::unexpected(std::move(ok.error()));
  }
  return table;
}

// Stops at the first refusal and leaves the states registered before it in place, so a failed call
// cannot simply be repeated on the same shell.
base::Result<void> register_managed_states(platform::Shell& app) {
  // In this order; the states of subsystems still to come take their places between these.
  if (auto ok = manage_new<store::DocWatcher>(app); !ok) return ok;
  if (auto ok = manage_new<store::DocState>(app); !ok) return ok;
  if (auto ok = manage_new<store::DocumentSnapshotDeliveryState>(app); !ok) return ok;
  // This state takes a constructor argument, which manage_new cannot pass, so the call and its
  // error text are written out; SettingsState below is handled the same way.
  if (!app.states().manage(std::make_shared<mutation::CaptureRevisionState>(mutation::kCaptureLedgerCapacity))) {
    return base::fail("managed state scrivlane::mutation::CaptureRevisionState is already registered");
  }
  if (auto ok = manage_new<engines::DiscussState>(app); !ok) return ok;
  if (!app.states().manage(std::make_shared<settings::SettingsState>(engines::make_model_catalogue()))) {
    return base::fail("managed state scrivlane::settings::SettingsState is already registered");
  }
  if (auto ok = manage_new<discussions::DiscussionPaneRegistry>(app); !ok) return ok;
  // The engines reach the pane registry through the interface they declare below it.
  engines::install_pane_registry_access(
      discussions::make_pane_registry_access(app.states().try_get<discussions::DiscussionPaneRegistry>()));
  if (auto ok = manage_new<update::UpdateTaskCoordinator>(app); !ok) return ok;
  if (auto ok = manage_new<quit::QuitCoordinator>(app); !ok) return ok;
  if (auto ok = manage_new<quit::RelaunchCoordinator>(app); !ok) return ok;
  if (auto ok = manage_new<client::BootstrapClientRegistry>(app); !ok) return ok;
  if (auto ok = manage_new<client::TrustedPageLoadState>(app); !ok) return ok;
  return {};
}

// Only size, position and the maximized state are switched on; visibility, decorations and
// fullscreen are left out of what is remembered.
platform::WindowStateSettings window_state_settings() {
  platform::WindowStateSettings settings;
  settings.states = platform::WindowStateFlags{
      .size = true, .position = true, .maximized = true, .visible = false, .decorations = false, .fullscreen = false};
  settings.file_name = ".window-state.json";
  settings.denylist = {};
  settings.skip_initial_state = false;
  return settings;
}

// Must run once per shell and before its build. An error can only come from the state
// registration, and the handlers after that point are then not installed.
base::Result<void> configure_desktop_shell(platform::Shell& shell, std::shared_ptr<const ipc::CommandTable> table) {
  shell.append_init_script(client::client_bootstrap_script());
  shell.set_page_load_handler(client::on_page_load);
  shell.set_menu_builder([](platform::Shell& app) { return build_app_menu(app); });
  shell.add_menu_event_handler(on_menu_event);
  shell.add_plugin(platform::DialogsPlugin{});
  shell.add_plugin(platform::OpenerPlugin{});
  // Its endpoint and key come from the configuration's updater settings.
  shell.add_plugin(platform::UpdaterPlugin{});
  shell.add_plugin(platform::WindowStatePlugin{window_state_settings()});
  if (auto ok = register_managed_states(shell); !ok) return ok;
  // The dispatcher takes over the table as const, so no command can be added through it from here
  // on.
  shell.set_invoke_handler(invoke_handler_shim(std::make_shared<const Dispatcher>(std::move(table))));
  shell.set_setup(setup_app);
  shell.add_window_event_handler(quit::on_window_event);
  return {};
}

// Runs `body` on a new thread and blocks until it ends, so `body` may refer to the caller's
// locals. Empty means success; otherwise the flag tells a thread that never started (true) from a
// body that threw (false).
std::optional<BigStackFailure> run_on_big_stack(size_t stack_bytes, const std::function<void()>& body) {
  BigStackCall call{&body, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread{};
  // Creation is skipped when the stack size was refused. Both calls return the error number
  // instead of setting errno, so one `rc` serves for the message.
  if (rc == 0) rc = pthread_create(&thread, &attr, big_stack_main, &call);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // Shifting by 20 turns bytes into whole MiB: 8388608 becomes 8, and anything below 1 MiB would
    // read as 0.
    return BigStackFailure{
        true, fmt::format("unable to create thread with {}MiB stack: {}", stack_bytes >> 20, std::strerror(rc))};
  }
  pthread_join(thread, nullptr);
  if (call.panic) return BigStackFailure{false, *call.panic};
  return std::nullopt;
}

base::Result<platform::ShellConfig> build_app_config(std::string_view frontend_scheme) {
  return config::generated_context(frontend_scheme);
}

// The hooks of the host frame the loop: before_run comes after the shell is built, after_run once
// the loop has returned. A start that fails early does not reach after_run.
int run_desktop(const DesktopHostFactory& make_host, const ConfigBuilder& build_config) {
  // Before any thread starts, so that every thread inherits the mask and the signals reach only
  // their reader.
  if (auto blocked = platform::block_exit_signals(); !blocked) {
    std::fprintf(stderr, "cannot block the exit signals: %s\n", blocked.error().text().c_str());
    return 101;
  }
  auto made = make_host();
  if (!made) {
    std::fprintf(stderr, "%s\n", made.error().text().c_str());
    return 101;
  }
  DesktopHost host = std::move(*made);
  std::shared_ptr<platform::Shell> shell = host.shell;

  auto table = build_command_table();
  if (!table) {
    std::fprintf(stderr, "%s\n", table.error().text().c_str());
    return 101;
  }
  // The table's ownership moves into the shell's invoke handler here, so it must not be used below
  // this call.
  if (auto ok = configure_desktop_shell(*shell, std::move(*table)); !ok) {
    std::fprintf(stderr, "%s\n", ok.error().text().c_str());
    return 101;
  }

  // Starts as a failure and is overwritten on the big-stack thread; the join inside
  // run_on_big_stack makes the result visible here.
  base::Result<platform::ShellConfig> config = base::fail("the configuration was not built");
  // Read on this thread and captured by reference, so the configuration thread does not touch the
  // shell.
  const std::string scheme = shell->frontend_scheme();
  if (auto failed = run_on_big_stack(kConfigStackBytes, [&] { config = build_config(scheme); })) {
    if (failed->thread_not_created) {
      std::fprintf(stderr, "%s\n", failed->text.c_str());
    } else {
      std::fprintf(stderr, "the generated application context panicked during creation: %s\n", failed->text.c_str());
    }
    return 101;
  }

  // The builder ran to its end but returned an error; it is reported in the same words as one that
  // threw.
  if (!config) {
    std::fprintf(stderr, "the generated application context panicked during creation: %s\n",
                 config.error().text().c_str());
    return 101;
  }
  if (auto ok = shell->build(*config); !ok) {
    std::fprintf(stderr, "building the application failed: %s\n", ok.error().text().c_str());
    return 101;
  }

  // The hook is optional. The headless host starts its input reader here, so no line is read
  // before the shell is built.
  if (host.before_run) {
    if (auto ok = host.before_run(); !ok) {
      std::fprintf(stderr, "%s\n", ok.error().text().c_str());
      return 101;
    }
  }
  // An exit signal that arrived since the block at the top has stayed pending and can be taken
  // once this reader waits for it.
  if (auto listening = platform::start_exit_signal_reader(shell); !listening) {
    std::fprintf(stderr, "cannot start the signal thread: %s\n", listening.error().text().c_str());
    return 101;
  }
  int code = shell->run(quit::on_run_event);
  // Runs whatever the loop's status was; the headless host uses it to flush output that is still
  // queued.
  if (host.after_run) host.after_run();
  return code;
}

}  // namespace scrivlane::app
