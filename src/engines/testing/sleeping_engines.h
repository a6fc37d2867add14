// Engines whose child is "sleep 60", for tests of the stoppers.
#pragma once

#include <signal.h>
#include <sys/wait.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "engines/discuss_state.h"
#include "engines/discussion_runtime.h"
#include "engines/engine_process.h"
#include "platform/child_process.h"

namespace scrivlane::engines::testing {

// Marks `mutex` poisoned, as a holder that failed would.
template <class Mutex>
void poison(Mutex& mutex) {
  try {
    auto held = mutex.lock();
    throw 1;
  } catch (int) {
  }
}

inline platform::ChildProcess spawn_sleeping_child() {
  platform::ChildLaunch launch;
  launch.program = "sleep";
  launch.args = {"60"};
  launch.stdin_mode = platform::ChildStream::Pipe;
  auto child = platform::ChildProcess::spawn(launch);
  EXPECT_TRUE(child.has_value());
  return std::move(*child);
}

// An engine of the discussion `id` (its record "{folder}/{id}.json", state "open"), launched by a
// pane of document session `session` with generation `owner_token`, running "sleep 60",
// registered under `id` and bound in its discussion's stream registry.
inline std::shared_ptr<EngineProcess> launch_sleeping_engine(DiscussState& state, const std::string& folder,
                                                             const std::string& id, uint64_t session,
                                                             uint64_t owner_token) {
  discussions::record::DiscussionFile record;
  record.id = id;
  record.anchor = "A";
  record.anchor_title = "Chapter";
  record.mode = "chat";
  record.state = "open";
  record.engine = "tovrena-v1";
  record.created_at = "2026-01-01T00:00:00Z";
  auto live = std::make_shared<LiveDiscussion>(folder + "/" + id + ".json", folder + "/Book.md", std::move(record));
  auto engine = std::make_shared<EngineProcess>(live, owner_token, V2OriginWire{"run-1", owner_token, session},
                                                spawn_sleeping_child());
  discussion_runtime(live->path)
      ->stream_registry.lock()
      ->insert_or_assign(owner_token, EngineBinding{engine->stream_gate, live, engine->event_owner});
  auto map = state.registry.lock();
  EngineRegistry::insert(*map, id, engine);
  return engine;
}

// Asks for a close of `engine`'s generation with `outcome`.
inline void request_close(EngineProcess& engine, std::string outcome) {
  *engine.discussion->close.lock() = PendingClose{std::move(outcome), std::nullopt, engine.owner_token};
}

// The wait status of the engine's child once it ended, none while it runs.
inline std::optional<int> child_status(EngineProcess& engine) {
  auto process = engine.process_lock.lock();
  auto status = process->child->try_wait();
  EXPECT_TRUE(status.has_value());
  return status ? *status : std::nullopt;
}

inline bool killed_by_sigkill(EngineProcess& engine) {
  auto status = child_status(engine);
  return status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL;
}

inline bool still_running(EngineProcess& engine) { return !child_status(engine).has_value(); }

inline bool is_registered(DiscussState& state, const std::string& id, const EngineProcess& engine) {
  auto map = state.registry.lock();
  return EngineRegistry::lookup(*map, id).get() == &engine;
}

}  // namespace scrivlane::engines::testing
