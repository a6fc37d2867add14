// Quitting, negotiated with the page.
//
// The first exit request of the shell is held back: the open document is rescued on a thread of
// its own, the page is sent "v2-lifecycle-exit-requested" with a new quit generation and has 6 s
// to acknowledge it (60 s after the acknowledgement it is reminded with "v2-lifecycle-quit-slow").
// The page settles the document through an exit-normal transition and completes the quit, which
// lets the application exit. A second request while the first is pending asks the page for an
// emergency exit (1.2 s); a third one, or a watchdog that expires, lets the exit through. At the
// exit itself the document is rescued unless the quit reached an emergency request, a forced
// exit or a completion, and every discussion engine is stopped.
//
// `QuitCoordinator` is a managed state: one poisonable mutex guarding the quit state and the next
// generation together (a poisoned mark is ignored; the contents are used as they are). It is
// never held while an event is sent, a thread is started, a rescue runs or the exit is
// requested. In the completion by a transition it is taken before the registry's takeover lock.
//
// Watchdogs and the rescue thread are unnamed and detached; each keeps its own handle to the
// application (when the shell is shared) and ends after one pass.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <variant>

#include "base/poison_mutex.h"
#include "ipc/operation_id.h"
#include "platform/shell/shell.h"
#include "quit/quit_payloads.h"

namespace scrivlane::quit {

inline constexpr std::string_view kExitRequestedEvent = "v2-lifecycle-exit-requested";
inline constexpr std::string_view kEmergencyExitRequestedEvent = "v2-lifecycle-emergency-exit-requested";
inline constexpr std::string_view kQuitSlowEvent = "v2-lifecycle-quit-slow";

inline constexpr std::chrono::nanoseconds kQuitAckPeriod = std::chrono::seconds(6);
inline constexpr std::chrono::nanoseconds kEmergencyQuitPeriod =
    std::chrono::seconds(1) + std::chrono::nanoseconds(200'000'000);
inline constexpr std::chrono::nanoseconds kQuitSlowPeriod = std::chrono::seconds(60);

struct QuitState {
  // No quit in progress.
  struct Idle {
    friend bool operator==(const Idle&, const Idle&) = default;
  };
  // An exit request is held back and the page was asked to settle.
  struct Requested {
    uint64_t generation = 0;
    bool acknowledged = false;
    friend bool operator==(const Requested&, const Requested&) = default;
  };
  // The page withdrew the request of that generation.
  struct Cancelled {
    uint64_t generation = 0;
    friend bool operator==(const Cancelled&, const Cancelled&) = default;
  };
  // A second exit request asked the page for an emergency exit.
  struct EmergencyRequested {
    uint64_t generation = 0;
    friend bool operator==(const EmergencyRequested&, const EmergencyRequested&) = default;
  };
  // Final: the exit was let through without the page.
  struct Forced {
    uint64_t generation = 0;
    friend bool operator==(const Forced&, const Forced&) = default;
  };
  // Final: the page authorised the exit with a committed exit-normal transition.
  struct CompletedByTransition {
    ipc::OperationId operation;
    friend bool operator==(const CompletedByTransition&, const CompletedByTransition&) = default;
  };
  // Final: the page confirmed the emergency exit of that generation.
  struct CompletedByEmergency {
    uint64_t generation = 0;
    friend bool operator==(const CompletedByEmergency&, const CompletedByEmergency&) = default;
  };

  std::variant<Idle, Requested, Cancelled, EmergencyRequested, Forced, CompletedByTransition, CompletedByEmergency>
      value;

  // Forced and the two completions: nothing leaves them, and every exit request goes through.
  bool is_final() const;
  friend bool operator==(const QuitState&, const QuitState&) = default;
};

// What the mutex guards.
struct QuitData {
  QuitState state;
  // The next generation to hand out; usable while in 1..=base::kMaxSafeInteger.
  uint64_t next_generation = 1;
};

// What the quit asks of the rest of the process; tests replace these.
struct QuitRuntime {
  // Sleeps for the whole period; a sleep cut short by a signal goes on for the time that remains.
  std::function<void(std::chrono::nanoseconds)> sleep;
  // Starts `task` on an unnamed detached thread; false, running nothing, when no thread can be
  // started.
  std::function<bool(std::function<void()>)> start_detached;
  // Rescues the open document (when it has changes no file holds yet); returns when done.
  std::function<void(platform::Shell&)> rescue;
  // Stops every running discussion engine at the exit.
  std::function<void(platform::Shell&)> stop_engines;
};

// The real sleep, thread start, rescue and engine stop.
QuitRuntime default_quit_runtime();

class QuitCoordinator {
 public:
  explicit QuitCoordinator(QuitRuntime runtime = default_quit_runtime()) : runtime_(std::move(runtime)) {}

  base::PoisonMutex<QuitData> data;

  const QuitRuntime& runtime() const { return runtime_; }

 private:
  const QuitRuntime runtime_;
};

// The run-event callback of the desktop start-up (main thread): an exit request is negotiated as
// above, the exit rescues and stops the engines, a reopen follows the reopen rule
// (window_events.h); every other event is ignored. Without a managed QuitCoordinator an exit
// request goes through and the exit does nothing.
void on_run_event(platform::Shell& app, platform::RunEvent& event);

// Sends `name` with {"generation": generation} in the event frame with the scope {"kind":"app"}
// to every web view. A failure to send, or an exhausted event sequence, is not passed on.
void emit_quit_event(platform::Shell& app, std::string_view name, uint64_t generation);

// Asks the shell's event loop to exit with status 0; the request then goes through the final
// quit state, and the exit follows. When the request cannot be delivered, the shell's clean-up
// runs and the process ends with status 0 at once.
void exit_app(platform::Shell& app);

// The watchdog bodies: each sleeps its period once, then tests its condition under the lock and
// acts after releasing it.
//   quit_ack_watchdog: still Requested {generation, not acknowledged}: Forced, then exit_app.
//   emergency_quit_watchdog: still EmergencyRequested {generation}: Forced, then exit_app.
//   quit_slow_watchdog: still Requested {generation, acknowledged}: "v2-lifecycle-quit-slow".
void quit_ack_watchdog(platform::Shell& app, uint64_t generation);
void emergency_quit_watchdog(platform::Shell& app, uint64_t generation);
void quit_slow_watchdog(platform::Shell& app, uint64_t generation);

// Starts `body(app, generation)` on a detached thread that keeps its own handle to the
// application. A watchdog that cannot be started is skipped: the next exit request escalates.
void start_watchdog(platform::Shell& app, void (*body)(platform::Shell&, uint64_t), uint64_t generation);

// Rescues the open document on the calling thread through the coordinator's runtime (nothing
// when no QuitCoordinator is managed).
void rescue_open_document(platform::Shell& app);

}  // namespace scrivlane::quit
