// The turn runner: the one reader of an engine's output, which turns each line into the
// discussion's record changes and its pane's events, and ends the engine when its output ends.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engines/engine_host.h"
#include "engines/event_owner.h"
#include "engines/line_source.h"
#include "engines/live_discussion.h"
#include "engines/stderr_tail.h"
#include "engines/stream_gate.h"
#include "engines/watch_state.h"

namespace scrivlane::engines {

// What the launch hands to an engine's turn runner. The runner owns the line source; the rest is
// shared. It holds no reference to the engine's record.
struct TurnRunnerState {
  EngineHost app;
  std::string discussion_id;
  std::shared_ptr<LiveDiscussion> live;
  std::unique_ptr<LineSource> lines;
  std::shared_ptr<StderrTail> stderr_tail;
  std::shared_ptr<EventOwner> event_owner;
  std::shared_ptr<StreamGate> stream_gate;
  std::shared_ptr<WatchState> watch_state;
  uint64_t owner_token = 0;
  // The engine was launched to resume a stored engine session.
  bool resumed = false;
};

// The turn runner's body. Reads the line source to its end (a read failure ends it too). Each
// line that is not blank, while the stream gate is open, under the gate's lock: refreshes the
// silence clock, is handled (handle_stream_line), ends the turn in flight on a "turn" or "closed"
// event, and has its event delivered to the event owner's current pane. Lines of a closed or
// poisoned gate are read and discarded.
// After a "closed" event the engine is finished (finish_engine_exit) and nothing is sent. When the
// output ends, the exit sequence: the engine, when still registered as this generation, is taken
// out of the registry and reaped (its input closed); a resumed engine reaped this way before any
// "init", with no stop, exit or deletion since the runner started, is relaunched without its
// session (session recovery); otherwise the close request it can no longer answer is settled
// (close_stream_bindings) and the "exit" event (code, stderr tail or the recovery's failure)
// is sent while the gate is open. Last, always: the watch is closed and the engine's stream
// binding released.
void run_engine_turns(TurnRunnerState state);

}  // namespace scrivlane::engines
