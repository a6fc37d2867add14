// Engines whose child is a shell script ("/bin/sh -c"), registered and served by their threads as
// a launch would: for tests of the turn runner, the exit sequence and the watchdog.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "discussions/record/discussion_file.h"
#include "engines/discuss_state.h"
#include "engines/discussion_runtime.h"
#include "engines/engine_host.h"
#include "engines/engine_threads.h"
#include "engines/stdout_line_reader.h"
#include "ipc/testing/recording_emitter.h"
#include "platform/child_process.h"

namespace scrivlane::engines::testing {

// An open discussion `id` of engine `engine` whose record is "{folder}/Book.rv/discussions/{id}.json".
inline std::shared_ptr<LiveDiscussion> make_live_discussion(const std::string& folder, const std::string& id,
                                                            std::string engine = "tovrena-v1") {
  discussions::record::DiscussionFile record;
  record.id = id;
  record.anchor = std::string("A");
  record.anchor_title = std::string("Chapter");
  record.mode = std::string("chat");
  record.state = std::string("open");
  record.engine = std::move(engine);
  record.created_at = std::string("2026-01-01T00:00:00Z");
  return std::make_shared<LiveDiscussion>(folder + "/Book.rv/discussions/" + id + ".json", folder + "/Book.md",
                                          std::move(record));
}

struct ScriptEngineOptions {
  bool resumed = false;
  // The watch of the engine; a fresh one on the monotonic clock when null.
  std::shared_ptr<WatchState> watch;
  bool watchdog = true;
  // Collect the error output on the test's thread before the runner starts (the script must
  // close its error output first), so that the tail is complete when the runner reads it.
  bool stderr_before_runner = false;
};

struct ScriptEngine {
  std::shared_ptr<EngineProcess> engine;
  std::shared_ptr<StderrTail> tail;
};

// Starts `launch` (its three streams piped) for `live`, registers it under the record's id with
// generation `token` and pane `pane`, binds it, and starts its threads.
inline ScriptEngine start_child_engine(const EngineHost& host, const std::shared_ptr<LiveDiscussion>& live,
                                       platform::ChildLaunch launch, uint64_t token, std::optional<V2OriginWire> pane,
                                       ScriptEngineOptions options = {}) {
  launch.stdin_mode = launch.stdout_mode = launch.stderr_mode = platform::ChildStream::Pipe;
  auto child = platform::ChildProcess::spawn(launch);
  EXPECT_TRUE(child.has_value());
  int out = child->release_stdout();
  int err = child->release_stderr();
  int in = child->release_stdin();
  auto watch = options.watch ? options.watch : std::make_shared<WatchState>();
  auto engine = std::make_shared<EngineProcess>(live, token, pane, std::move(*child), watch);
  engine->process_lock.lock()->input = EngineInput(in);
  std::string id = live->record.lock()->id;
  discussion_runtime(live->path)
      ->stream_registry.lock()
      ->insert_or_assign(token, EngineBinding{engine->stream_gate, live, engine->event_owner});
  EngineRegistry::insert(*host.discuss->registry.lock(), id, engine);

  auto tail = std::make_shared<StderrTail>();
  if (options.stderr_before_runner) {
    collect_stderr_tail(tail, err);
  } else {
    EXPECT_TRUE(spawn_stderr_collector(tail, err));
  }
  if (options.watchdog) {
    EXPECT_TRUE(spawn_watchdog({host, live->path, id, watch, token}));
  }
  TurnRunnerState runner{
      host,  id,    live,           stdout_line_reader(out), tail, engine->event_owner, engine->stream_gate,
      watch, token, options.resumed};
  EXPECT_TRUE(spawn_turn_runner(std::move(runner)));
  return {engine, tail};
}

// start_child_engine of "/bin/sh -c `script`".
inline ScriptEngine start_script_engine(const EngineHost& host, const std::shared_ptr<LiveDiscussion>& live,
                                        const std::string& script, uint64_t token, std::optional<V2OriginWire> pane,
                                        ScriptEngineOptions options = {}) {
  platform::ChildLaunch launch;
  launch.program = "/bin/sh";
  launch.args = {"-c", script};
  return start_child_engine(host, live, std::move(launch), token, std::move(pane), std::move(options));
}

}  // namespace scrivlane::engines::testing
