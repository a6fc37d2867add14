/*
 * Waits for an engine to fall silent during a turn, then halts it. await_stall sleeps under the
 * watch's lock alone and only suspects a stall; halt_if_stalled then takes the engine, process and
 * gate locks, in that order, and decides again on fresh state. watch_engine_silence alternates the
 * two, sleeping again on KeepWatching and ending on any other answer or a closed watch.
 */
#include "engines/watchdog.h"

#include <atomic>
#include <optional>
#include <utility>

#include "base/json_reader.h"
#include "engines/discussion_events.h"
#include "engines/discussion_runtime.h"

namespace scrivlane::engines {

namespace {

constexpr int64_t kStallMs = static_cast<int64_t>(kStallSeconds) * 1000;

// Sleeps until the watch is closed (false) or the turn in flight has been silent for 120 whole
// seconds (true).
bool await_stall(WatchState& watch) {
  auto lock = watch.lock();
  while (true) {
    WatchState::Watch& w = watch.watch(lock);
    if (w.closed) return false;
    int64_t wait_ms = kStallMs;
    if (w.turn_in_flight) {
      int64_t now = watch.clock().now_ms();
      // An output stamped later than now counts as no silence, so the wait stays within the full
      // limit. After 119,900 ms the division below gives 119 seconds, not yet a stall, and the
      // next wait is the remaining 100 ms.
      int64_t elapsed = w.last_output_ms < now ? now - w.last_output_ms : 0;
      if (elapsed / 1000 >= static_cast<int64_t>(kStallSeconds)) return true;
      wait_ms = kStallMs - elapsed;
    }
    watch.wait_for(lock, wait_ms);
  }
}

}  // namespace

StallCheck halt_if_stalled(WatchdogState& s) {
  std::shared_ptr<DiscussionRuntime> runtime = discussion_runtime(s.discussion_path);
  auto engine_lock = runtime->engine_lock.lock();
  if (engine_lock.was_poisoned()) return StallCheck::End;
  auto found = s.app.discuss->registry.get(s.discussion_id);
  if (!found || !*found) return StallCheck::End;
  // This reference keeps the engine alive once the registry drops its entry, so the process guard
  // and the final kill still have their object.
  std::shared_ptr<EngineProcess> engine = std::move(*found);
  auto process = engine->process_lock.lock();
  if (process.was_poisoned()) return StallCheck::End;
  auto current = s.app.discuss->registry.is_current(s.discussion_id, engine.get());
  if (!current || !*current || engine->owner_token != s.owner_token) return StallCheck::End;
  auto closed = engine->stream_gate->closed.lock();
  if (closed.was_poisoned() || *closed) return StallCheck::End;
  if (!s.watch_state->turn_in_flight()) return StallCheck::KeepWatching;
  uint64_t silent = s.watch_state->silent_seconds();
  if (silent < kStallSeconds) return StallCheck::KeepWatching;

  base::Json event = {{"id", s.discussion_id},
                      {"kind", "halted"},
                      {"reason", "stalled"},
                      {"silentSeconds", silent},
                      {"__v2TurnRevision", next_turn_revision(*runtime->committed_turn_revision)}};
  (void)emit_discussion_event(*s.app.events, std::move(event), current_stream_origin(*engine->event_owner));
  *closed = true;
  closed.unlock();
  s.watch_state->close();
  {
    // With a poisoned map the removal is skipped, and the kill still follows.
    auto map = s.app.discuss->registry.lock();
    if (!map.was_poisoned() && EngineRegistry::lookup(*map, s.discussion_id) == engine)
      EngineRegistry::remove(*map, s.discussion_id);
  }
  engine->kill(*process);
  return StallCheck::Halted;
}

void watch_engine_silence(WatchdogState s) {
  while (await_stall(*s.watch_state)) {
    if (halt_if_stalled(s) != StallCheck::KeepWatching) return;
  }
}

}  // namespace scrivlane::engines
