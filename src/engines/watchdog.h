// The silence watchdog of one engine: an engine that prints nothing for 120 seconds while a
// writer turn is being answered is halted.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engines/engine_host.h"
#include "engines/watch_state.h"

namespace scrivlane::engines {

// Whole seconds of silence, during a turn, at which an engine counts as stalled.
inline constexpr uint64_t kStallSeconds = 120;

// What the launch hands to an engine's watchdog.
struct WatchdogState {
  EngineHost app;
  std::string discussion_path;
  std::string discussion_id;
  std::shared_ptr<WatchState> watch_state;
  uint64_t owner_token = 0;
};

// The watchdog's body. Sleeps on the watch (120 s while no turn is in flight; while one is, until
// the silence would reach 120 s; any output, sent turn or close wakes it) until the watch is
// closed. A turn silent for 120 whole seconds or more is checked again under the discussion's
// engine lock, the engine's process lock and its stream gate; when the engine is still the
// registered one of this generation, its gate open, its turn still in flight and still silent:
// one "halted" event (reason "stalled", the silence) goes to the event owner's pane under the
// gate, the gate and the watch are closed, the engine is taken out of the registry (identity
// checked) and killed. It ends there, and also when the engine is no longer the registered one
// of its generation, the gate was closed by someone else or a lock it needs is poisoned.
void watch_engine_silence(WatchdogState state);

// One locked re-check of a turn found silent for 120 seconds, and the halt when it holds:
// Halted; KeepWatching when the turn ended or output arrived meanwhile; End when the watch is
// over (another engine or generation registered, the gate closed, a poisoned lock).
enum class StallCheck { Halted, KeepWatching, End };
StallCheck halt_if_stalled(WatchdogState& state);

}  // namespace scrivlane::engines
