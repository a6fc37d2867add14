#include "quit/quit_coordinator.h"

#include <time.h>

#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

#include "engines/discuss_state.h"
#include "engines/engine_exit.h"
#include "ipc/event_frame.h"
#include "ipc/shell_event_emitter.h"
#include "quit/rescue_save.h"
#include "quit/window_events.h"

namespace scrivlane::quit {

namespace {

void sleep_whole(std::chrono::nanoseconds period) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(period);
  timespec left{static_cast<time_t>(secs.count()), static_cast<long>((period - secs).count())};
  // A sleep cut short by a signal goes on for what remains.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

bool start_unnamed_detached(std::function<void()> task) {
  try {
    std::thread(std::move(task)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

// The handle a detached thread keeps: the shell itself when it is shared, so that it outlives
// the thread; a plain reference otherwise (a shell that is not shared outlives its threads).
struct AppHandle {
  platform::Shell* app;
  std::shared_ptr<platform::Shell> keep;
};

AppHandle hold(platform::Shell& app) { return AppHandle{&app, app.weak_from_this().lock()}; }

// What an exit request decided, acted on after the lock is released.
enum class RequestKind { Normal, Emergency, GoesThrough };

struct Decision {
  RequestKind kind = RequestKind::GoesThrough;
  uint64_t generation = 0;
};

// Takes the next generation when one is left.
std::optional<uint64_t> take_generation(QuitData& data) {
  if (data.next_generation < 1 || data.next_generation > base::kMaxSafeInteger) return std::nullopt;
  return data.next_generation++;
}

Decision decide_exit_request(QuitData& data) {
  using S = QuitState;
  auto& state = data.state.value;
  if (std::holds_alternative<S::Idle>(state) || std::holds_alternative<S::Cancelled>(state)) {
    if (auto g = take_generation(data)) {
      state = S::Requested{*g, false};
      return {RequestKind::Normal, *g};
    }
    state = S::Forced{base::kMaxSafeInteger};
    return {};
  }
  if (std::holds_alternative<S::Requested>(state)) {
    // A new generation, whether or not the pending request was acknowledged.
    if (auto g = take_generation(data)) {
      state = S::EmergencyRequested{*g};
      return {RequestKind::Emergency, *g};
    }
    state = S::Forced{base::kMaxSafeInteger};
    return {};
  }
  if (auto* emergency = std::get_if<S::EmergencyRequested>(&state)) {
    state = S::Forced{emergency->generation};
    return {};
  }
  return {};  // final: the exit goes through
}

void on_exit_request(platform::Shell& app, QuitCoordinator& quit, platform::RunEvent& event) {
  Decision decision;
  {
    auto data = quit.data.lock();
    decision = decide_exit_request(*data);
  }
  switch (decision.kind) {
    case RequestKind::Normal: {
      event.prevent_exit();
      AppHandle handle = hold(app);
      bool started = quit.runtime().start_detached([handle, &quit] { quit.runtime().rescue(*handle.app); });
      // A rescue thread that cannot start becomes a rescue here, on the main thread.
      if (!started) quit.runtime().rescue(app);
      emit_quit_event(app, kExitRequestedEvent, decision.generation);
      start_watchdog(app, quit_ack_watchdog, decision.generation);
      return;
    }
    case RequestKind::Emergency:
      event.prevent_exit();
      emit_quit_event(app, kEmergencyExitRequestedEvent, decision.generation);
      start_watchdog(app, emergency_quit_watchdog, decision.generation);
      return;
    case RequestKind::GoesThrough:
      return;
  }
}

void on_exit(platform::Shell& app, QuitCoordinator& quit) {
  QuitState state;
  {
    auto data = quit.data.lock();
    state = data->state;
  }
  using S = QuitState;
  if (std::holds_alternative<S::Idle>(state.value) || std::holds_alternative<S::Requested>(state.value) ||
      std::holds_alternative<S::Cancelled>(state.value)) {
    quit.runtime().rescue(app);
  }
  quit.runtime().stop_engines(app);
}

// Shared by the two watchdogs that force the exit.
void force_if(platform::Shell& app, std::chrono::nanoseconds period, uint64_t generation,
              bool (*still_pending)(const QuitState&, uint64_t)) {
  auto* quit = app.states().find<QuitCoordinator>();
  if (quit == nullptr) return;
  quit->runtime().sleep(period);
  bool forced = false;
  {
    auto data = quit->data.lock();
    if (still_pending(data->state, generation)) {
      data->state.value = QuitState::Forced{generation};
      forced = true;
    }
  }
  if (forced) exit_app(app);
}

}  // namespace

bool QuitState::is_final() const {
  return std::holds_alternative<Forced>(value) || std::holds_alternative<CompletedByTransition>(value) ||
         std::holds_alternative<CompletedByEmergency>(value);
}

QuitRuntime default_quit_runtime() {
  QuitRuntime runtime;
  runtime.sleep = sleep_whole;
  runtime.start_detached = start_unnamed_detached;
  runtime.rescue = run_rescue_save;
  runtime.stop_engines = [](platform::Shell& app) {
    if (auto* engines = app.states().find<engines::DiscussState>()) engines::stop_engines_at_exit(*engines);
  };
  return runtime;
}

void on_run_event(platform::Shell& app, platform::RunEvent& event) {
  switch (event.kind) {
    case platform::RunEventKind::ExitRequested:
      // The exit code is not looked at.
      if (auto* quit = app.states().find<QuitCoordinator>()) on_exit_request(app, *quit, event);
      return;
    case platform::RunEventKind::Exit:
      if (auto* quit = app.states().find<QuitCoordinator>()) on_exit(app, *quit);
      return;
    case platform::RunEventKind::Reopen:
      reopen_main_window(app, event.has_visible_windows);
      return;
    case platform::RunEventKind::Ready:
      return;
  }
}

void emit_quit_event(platform::Shell& app, std::string_view name, uint64_t generation) {
  ipc::ShellEventEmitter emitter(app);
  (void)ipc::emit_framed_event(emitter, name, ipc::EventScope::app(), [generation](base::JsonWriter& w) {
    w.key("payload").begin_object().key("generation").uint(generation).end_object();
  });
}

void exit_app(platform::Shell& app) {
  // A request that no event loop takes any more would end nothing: the process ends here.
  if (!app.exit(0)) app.exit_now(0);
}

void quit_ack_watchdog(platform::Shell& app, uint64_t generation) {
  force_if(app, kQuitAckPeriod, generation, [](const QuitState& state, uint64_t g) {
    return state == QuitState{QuitState::Requested{g, false}};
  });
}

void emergency_quit_watchdog(platform::Shell& app, uint64_t generation) {
  force_if(app, kEmergencyQuitPeriod, generation,
           [](const QuitState& state, uint64_t g) { return state == QuitState{QuitState::EmergencyRequested{g}}; });
}

void quit_slow_watchdog(platform::Shell& app, uint64_t generation) {
  auto* quit = app.states().find<QuitCoordinator>();
  if (quit == nullptr) return;
  quit->runtime().sleep(kQuitSlowPeriod);
  bool slow = false;
  {
    auto data = quit->data.lock();
    slow = data->state == QuitState{QuitState::Requested{generation, true}};
  }
  if (slow) emit_quit_event(app, kQuitSlowEvent, generation);
}

void start_watchdog(platform::Shell& app, void (*body)(platform::Shell&, uint64_t), uint64_t generation) {
  auto* quit = app.states().find<QuitCoordinator>();
  if (quit == nullptr) return;
  AppHandle handle = hold(app);
  // A watchdog that cannot start is skipped.
  (void)quit->runtime().start_detached([handle, body, generation] { body(*handle.app, generation); });
}

void rescue_open_document(platform::Shell& app) {
  if (auto* quit = app.states().find<QuitCoordinator>()) quit->runtime().rescue(app);
}

}  // namespace scrivlane::quit
