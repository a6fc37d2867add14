/*
 * Follows one engine from its first output line to the end of its child. The read loop hands two
 * facts to the ending: whether an init was seen and whether a closed event arrived. After a closed
 * event finish_engine_exit takes over; otherwise reap_if_registered claims the engine through the
 * registry, and its result helps to choose between recovery and an exit event. The stop counts
 * saved before the first read let that choice notice a stop made at any point in the run.
 */
#include "engines/turn_runner.h"

#include <atomic>
#include <optional>
#include <string_view>
#include <utility>

#include "base/utf.h"
#include "engines/discussion_events.h"
#include "engines/discussion_runtime.h"
#include "engines/engine_stream_end.h"
#include "engines/session_recovery.h"
#include "engines/stream_lines.h"
#include "platform/child_process.h"

namespace scrivlane::engines {

namespace {

// Closes the watch when the runner ends, also while it unwinds, so that the watchdog ends too.
struct WatchCloser {
  std::shared_ptr<WatchState> watch;
  ~WatchCloser() {
    if (watch) watch->wake();
  }
};

// `reaped` says that this runner took the engine out of the registry. `code` can still be empty
// then, as for a child ended by SIGKILL.
struct Reaped {
  bool reaped = false;
  std::optional<int> code;
};

// Takes the engine of `id` out of the registry and reaps it, when it is still registered as
// generation `owner_token`; otherwise someone else stopped it, and nothing is waited for.
Reaped reap_if_registered(DiscussState& state, std::string_view id, uint64_t owner_token) {
  // Shared ownership keeps the engine alive between the locks below; the registry lock is released
  // before the process lock is taken.
  std::shared_ptr<EngineProcess> engine;
  {
    auto map = state.registry.lock();
    if (map.was_poisoned()) return {};
    engine = EngineRegistry::lookup(*map, id);
  }
  if (!engine) return {};
  {
    auto process = engine->process_lock.lock();
    // A newer generation under the same id is left running: the runner of 41 that finds 42 returns
    // here.
    if (process.was_poisoned() || engine->owner_token != owner_token) return {};
  }
  {
    auto map = state.registry.lock();
    // The registry was unlocked since the first lookup, so a stopper may have removed or replaced
    // the engine. Comparing the pointers again under the lock that also covers the removal lets
    // only one side claim it.
    if (map.was_poisoned() || EngineRegistry::lookup(*map, id) != engine) return {};
    EngineRegistry::remove(*map, id);
  }
  Reaped out;
  auto process = engine->process_lock.lock();
  if (process.was_poisoned()) return out;
  out.reaped = true;
  // The input is closed before the wait: a child blocked on reading it gets end-of-file and can
  // exit, where waiting first could block forever.
  process->input.close();
  if (process->child) {
    process->child->close_stdin();
    if (auto status = process->child->wait()) out.code = platform::ChildProcess::exit_code(*status);
  }
  return out;
}

// The view points into `event`, so it must be used before the event is moved. A missing or
// non-string kind gives an empty view.
std::string_view event_kind(const base::Json& event) {
  auto kind = event.find("kind");
  if (kind == event.end() || !kind->is_string()) return {};
  return kind->get_ref<const std::string&>();
}

}  // namespace

void run_engine_turns(TurnRunnerState s) {
  BindingReleaseGuard binding(s.live->path, s.owner_token);
  WatchCloser closer{s.watch_state};
  std::shared_ptr<DiscussionRuntime> runtime = discussion_runtime(s.live->path);
  RecoveryContext started{s.owner_token, runtime->stop_count.load(std::memory_order_acquire),
                          s.app.discuss->stop_epoch.load(std::memory_order_acquire)};
  std::string answer;
  bool init_seen = false;
  bool closed_turn = false;

  while (!closed_turn) {
    LineItem item = s.lines->next();
    // The end of output and a read failure both leave with `closed_turn` false and so share the
    // exit sequence.
    if (item.kind != LineItem::Kind::Line) break;
    if (base::trim_white_space(item.text).empty()) continue;
    // Held to the end of the iteration, emission included: once another thread has closed the gate
    // under this lock, no later line is handled.
    auto gate = s.stream_gate->closed.lock();
    // Reading goes on so that the child does not block on a full pipe and its end is still
    // noticed.
    if (gate.was_poisoned() || *gate) continue;
    s.watch_state->note_output();
    StreamLineEvent event = read_stream_line(*s.live, s.owner_token, item.text, answer);
    if (auto* delta = std::get_if<TextDeltaEvent>(&event)) {
      (void)emit_delta_event(*s.app.events, *delta, current_stream_origin(*s.event_owner));
      continue;
    }
    auto* object = std::get_if<base::Json>(&event);
    if (object == nullptr) continue;
    std::string_view kind = event_kind(*object);
    if (kind == "init") init_seen = true;
    closed_turn = kind == "closed";
    if (closed_turn || kind == "turn") s.watch_state->note_turn_ended();
    (void)emit_discussion_event(*s.app.events, std::move(*object), current_stream_origin(*s.event_owner));
  }
  s.lines.reset();
  answer = std::string();

  if (closed_turn) {
    finish_engine_exit(*s.app.discuss, s.discussion_id, s.owner_token);
  } else {
    // When another party took the engine, `code` stays empty and `reaped` false, which also rules
    // out recovery.
    Reaped end = reap_if_registered(*s.app.discuss, s.discussion_id, s.owner_token);
    // A resumed engine that ended on its own before any init lost its session: the discussion
    // goes on on a fresh engine, unless it was stopped, the application began to quit or the
    // discussion was deleted since the runner started.
    const bool lost_session = end.reaped && !init_seen && s.resumed &&
                              runtime->stop_count.load(std::memory_order_acquire) == started.stop_count &&
                              s.app.discuss->stop_epoch.load(std::memory_order_acquire) == started.stop_epoch &&
                              !is_discussion_deleted(s.live->path);
    std::optional<std::string> recovery_failure;
    if (lost_session) {
      std::optional<V2OriginWire> origin = current_stream_origin(*s.event_owner);
      base::Result<void> recovered;
      {
        auto engine_lock = runtime->engine_lock.lock();
        if (engine_lock.was_poisoned()) {
          recovered = base::fail("discussion engine lock poisoned");
        } else {
          // Runs with the discussion's engine lock held throughout.
          recovered = recover_discussion_engine(s.app, s.live, std::move(origin), started);
        }
      }
      if (!recovered) recovery_failure = recovered.error().text();
    }
    // A successful recovery skips this block, so the pane gets no exit event and a pending close
    // stays in place.
    if (!lost_session || recovery_failure) {
      // Comes before the exit event because applying a pending close may shut the gate, which then
      // holds that event back.
      close_stream_bindings(*s.app.discuss, s.live, s.owner_token, s.stream_gate, *s.event_owner);
      std::string text = recovery_failure ? std::move(*recovery_failure)
                         : s.stderr_tail  ? copy_stderr_tail(*s.stderr_tail)
                                          : std::string();
      emit_exit_event(*s.stream_gate, *s.app.events, s.discussion_id, end.code, text,
                      next_turn_revision(*s.live->committed_turn_revision), *s.event_owner);
    }
  }
  runtime.reset();
}

}  // namespace scrivlane::engines
