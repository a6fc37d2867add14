/*
 * Starts the engine that a discussion record names and makes it reachable for the rest of the
 * application. launch_engine copies the record, lets one of three start functions bring up a child
 * with its pipes, and wraps the result in an EngineProcess. It then registers the stream binding,
 * the engine itself and any waiting close request, and starts the watchdog and the turn runner
 * last. Each failure after the spawn kills and reaps the child and takes back what was registered
 * so far. launch_engine takes its locks one after another, none inside another.
 */
#include "engines/engine_launch.h"

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <utility>

#include "engines/api_history.h"
#include "engines/claude_cli.h"
#include "engines/codex_cli.h"
#include "engines/codex_connection.h"
#include "engines/discuss_state.h"
#include "engines/discussion_prompts.h"
#include "engines/discussion_runtime.h"
#include "engines/engine_config.h"
#include "engines/engine_process.h"
#include "engines/engine_stream_end.h"
#include "engines/engine_threads.h"
#include "engines/json_line_writer.h"
#include "engines/model_catalogue.h"
#include "engines/pending_close.h"
#include "engines/stdout_line_reader.h"
#include "settings/agent_settings_file.h"
#include "settings/api_keys.h"

namespace scrivlane::engines {

namespace {

using discussions::record::DiscussionFile;

constexpr std::string_view kSpawnFailed = "discussion-spawn-failed";

std::mutex g_test_mu;  // guards the two test settings below
// By default the API engine is this same executable, started again with the argument
// --rv-api-engine.
std::string g_api_engine_program = "/proc/self/exe";
const WaitClock* g_wait_clock = nullptr;

// A started engine before registration: the child and what its threads and writer need.
struct StartedEngine {
  platform::ChildProcess child;
  EngineInput input;
  // Set by start_codex alone; the other two starts leave it empty.
  std::optional<CodexTurnWriter> codex;
  std::unique_ptr<LineSource> lines;
};

// Kills a child that never became an engine and waits for it.
void discard_child(platform::ChildProcess& child) {
  // The kill comes first, since waiting for a child that is still running would block.
  child.kill();
  (void)child.wait();
}

base::Result<StartedEngine> start_claude(const DiscussionFile& record, const std::string& folder,
                                         std::string_view system_prompt, const std::optional<std::string>& resume,
                                         bool web, const std::shared_ptr<StderrTail>& tail) {
  ClaudeCommand command{.system_prompt = std::string(system_prompt),
                        .web = web,
                        .mode = record.mode,
                        .model = record.model,
                        .effort = record.effort,
                        .resume_session_id = resume};
  // Records travel with the document: a value the agent could read as an option never reaches it.
  if (auto checked = check_claude_command(command); !checked) return base::fail(std::move(checked.error()));

  // The command has been checked by now, so a refused record costs neither a search for the
  // program nor a process.
  auto program = resolve_cli(claude_cli_cache(), find_claude_cli());
  if (!program) return base::fail(std::move(program.error()));
  auto child = platform::ChildProcess::spawn({.program = *program,
                                              .args = claude_arguments(command),
                                              .working_folder = folder,
                                              .stdin_mode = platform::ChildStream::Pipe,
                                              .stdout_mode = platform::ChildStream::Pipe,
                                              .stderr_mode = platform::ChildStream::Pipe});
  if (!child) {
    // ENOENT suggests that the cached path has gone stale, so it is dropped and a later launch
    // does not start from it again. Other errors say nothing against the path and keep it.
    if (child.error().is(ENOENT)) forget_cli_path(claude_cli_cache(), *program);
    return base::fail_rv(kSpawnFailed, child.error().text());
  }
  if (child->stdin_fd() < 0 || child->stdout_fd() < 0 || child->stderr_fd() < 0) {
    discard_child(*child);
    return base::fail_rv(kSpawnFailed, "the sidecar has no stdio pipes");
  }
  // Stderr needs a reader of its own: once its pipe filled up, the child would block on writing to
  // it. The tail is shared with the turn runner, which launch_engine hands the same pointer.
  if (auto collector = spawn_stderr_collector(tail, child->release_stderr()); !collector) {
    discard_child(*child);
    return base::fail_rv(kSpawnFailed, collector.error().text());
  }
  // The child moves into the result first and its pipes are released from there, because *child is
  // moved-from after this line.
  StartedEngine started{std::move(*child), EngineInput(), std::nullopt, nullptr};
  started.lines = stdout_line_reader(started.child.release_stdout());
  started.input = EngineInput(started.child.release_stdin());
  return started;
}

base::Result<StartedEngine> start_codex(const DiscussionFile& record, const std::string& folder,
                                        std::string_view system_prompt, const std::optional<std::string>& resume,
                                        bool web) {
  auto program = resolve_cli(codex_cli_cache(), find_codex_cli());
  if (!program) return base::fail(std::move(program.error()));
  // A Codex thread is never resumed: the archive is replayed in its instructions instead.
  std::string instructions(system_prompt);
  // Only the presence of the session id counts here; its value is not used. A launch without one
  // gets the system prompt alone.
  if (resume) instructions += "\n\n" + recovery_prompt(record, false);

  auto child = spawn_codex_app_server(*program, folder);
  if (!child) {
    // Here any spawn error drops the cached path, not just ENOENT as in start_claude, and so does
    // a thread that fails to start below.
    forget_cli_path(codex_cli_cache(), *program);
    return base::fail_rv(kSpawnFailed, child.error().text());
  }
  auto connection = codex_start_thread(*child, {.cwd = folder,
                                                .model = record.model.value_or(""),
                                                .web = web,
                                                .base_instructions = std::move(instructions),
                                                .effort = record.effort.value_or("")});
  if (!connection) {
    discard_child(*child);
    forget_cli_path(codex_cli_cache(), *program);
    return base::fail_rv(kSpawnFailed, connection.error());
  }
  return StartedEngine{std::move(*child), std::move(connection->input), connection->writer,
                       std::move(connection->lines)};
}

// Gathers settings, address and key before spawning, so a configuration that cannot work fails
// without a process. The child then gets its whole configuration as the first line of its input.
base::Result<StartedEngine> start_api_child(const DiscussionFile& record, EngineProtocol protocol,
                                            const std::string& folder, std::string_view system_prompt, bool web) {
  auto settings_path = settings::agent_settings_path("read-failed");
  // A path that cannot be determined and a file that cannot be loaded end up in the same variable,
  // so the check below covers both.
  auto loaded = settings_path ? settings::load_agent_settings(*settings_path)
                              : std::expected<settings::AgentSettings, ipc::V2CommandError>(
                                    std::unexpected(std::move(settings_path.error())));
  if (!loaded) {
    return base::fail_rv(kSpawnFailed, "settings: " + loaded.error().code + " " + loaded.error().detail.value_or(""));
  }
  bool anthropic = protocol == EngineProtocol::Anthropic;
  const settings::ApiProfile& profile = anthropic ? loaded->anthropic : loaded->openai;
  // An address from the profile wins, and the provider's default fills in for an empty one. The
  // error replies below carry the address chosen here.
  std::string base_url = !profile.base_url.empty() ? profile.base_url
                         : anthropic               ? std::string(kAnthropicDefaultBaseUrl)
                                                   : std::string(kOpenaiDefaultBaseUrl);
  // Web access is refused for the OpenAI protocol whatever the address, and before the key store
  // is asked.
  if (!anthropic && web) return base::fail_rv("discussion-web-unsupported", base_url);

  auto key = settings::read_api_key(anthropic ? settings::ApiKeyProvider::Anthropic : settings::ApiKeyProvider::Openai);
  if (!key) return base::fail_rv(kSpawnFailed, "keychain: " + key.error().detail.value_or(""));
  std::string api_key;
  if (*key && !(*key)->empty()) {
    api_key = **key;
  } else if (anthropic || !base_url.starts_with("http://")) {
    // A server on this machine needs no key; any other address does.
    return base::fail_rv("discussion-key-missing", base_url);
  }

  EngineConfig config{.protocol = protocol,
                      .base_url = base_url,
                      .api_key = std::move(api_key),
                      .model = record.model.value_or(""),
                      .effort = record.effort.value_or(""),
                      .web = web,
                      .system = std::string(system_prompt),
                      .history = build_api_history(record.turns)};

  std::string program;
  {
    // Copied under the lock so that the spawn itself runs without it.
    std::lock_guard lock(g_test_mu);
    program = g_api_engine_program;
  }
  auto child = platform::ChildProcess::spawn({.program = program,
                                              .args = {"--rv-api-engine"},
                                              .working_folder = folder,
                                              .stdin_mode = platform::ChildStream::Pipe,
                                              .stdout_mode = platform::ChildStream::Pipe,
                                              .stderr_mode = platform::ChildStream::Null});
  if (!child) return base::fail_rv(kSpawnFailed, child.error().text());
  if (child->stdin_fd() < 0 || child->stdout_fd() < 0) {
    discard_child(*child);
    return base::fail_rv(kSpawnFailed, "the engine has no stdio pipes");
  }
  // The key travels on standard input because process arguments can be seen by other processes.
  // JSON escapes line breaks inside strings, so the one added below is the only one and ends the
  // configuration.
  std::string line = engine_config_line(config);
  line.push_back('\n');
  // Written before stdin is handed to EngineInput, so no turn can get in ahead of the
  // configuration.
  if (auto written = platform::write_all(child->stdin_fd(), line); !written) {
    discard_child(*child);
    return base::fail_rv(kSpawnFailed, written.error().text());
  }
  StartedEngine started{std::move(*child), EngineInput(), std::nullopt, nullptr};
  started.lines = stdout_line_reader(started.child.release_stdout());
  started.input = EngineInput(started.child.release_stdin());
  return started;
}

// Kills and reaps the child of an engine that was never handed out (or was taken back), and
// closes its input. The discussion's stop count is left alone: no engine of it was stopped.
void discard_engine(EngineProcess& engine) {
  // Takes the process lock itself, so the caller must not hold it.
  auto locked = engine.process_lock.lock();
  locked->input.close();
  if (locked->child) discard_child(*locked->child);
}

}  // namespace

std::string set_api_engine_program_for_testing(std::string program) {
  std::lock_guard lock(g_test_mu);
  // Returns the previous value so that a test can put it back.
  return std::exchange(g_api_engine_program, std::move(program));
}

const WaitClock* set_launch_wait_clock_for_testing(const WaitClock* clock) {
  std::lock_guard lock(g_test_mu);
  return std::exchange(g_wait_clock, clock);
}

// Returns the owner token under which the new engine is registered. With expected_stop_epoch set,
// the launch is refused if the stop epoch has moved away from that value by the time of
// registration.
base::Result<uint64_t> launch_engine(const EngineHost& app, const std::shared_ptr<LiveDiscussion>& live,
                                     std::string_view system_prompt, std::optional<std::string> resume_session_id,
                                     std::optional<V2OriginWire> origin, std::optional<uint64_t> expected_stop_epoch) {
  DiscussionFile record;
  {
    auto held = live->record.lock();
    if (held.was_poisoned()) return base::fail("discussion lock poisoned");
    // A copy, so the record's lock is not held while the child starts. Changes made to the record
    // in the meantime do not reach this engine.
    record = *held;
  }
  std::string folder = std::filesystem::path(live->path).parent_path().string();
  std::error_code ignored;  // a folder that cannot be made fails the spawn, which says why
  std::filesystem::create_directories(folder, ignored);
  // Only start_claude fills this. For the other engines the turn runner receives it empty.
  auto tail = std::make_shared<StderrTail>();
  bool web = record.mode == "research" || (record.custom && record.custom->web);

  base::Result<StartedEngine> started = [&] {
    if (auto protocol = api_protocol_for_engine(record.engine)) {
      return start_api_child(record, *protocol, folder, system_prompt, web);
    }
    if (record.engine == "codex-v1") return start_codex(record, folder, system_prompt, resume_session_id, web);
    // Any engine id that matched nothing above runs as Claude.
    return start_claude(record, folder, system_prompt, resume_session_id, web, tail);
  }();
  if (!started) return base::fail(std::move(started.error()));

  // Registration.
  uint64_t token = next_owner_token();
  const WaitClock* clock;
  {
    std::lock_guard lock(g_test_mu);
    clock = g_wait_clock;
  }
  // One watch shared by the engine, the watchdog and the turn runner; closing it is how a failed
  // launch ends the watchdog.
  auto watch = std::make_shared<WatchState>(clock ? *clock : monotonic_wait_clock());
  auto engine = std::make_shared<EngineProcess>(live, token, origin, std::move(started->child), watch);
  {
    // Nobody else can reach the engine yet, so the lock is free. Input and writer must be in place
    // before the registry makes it visible.
    auto locked = engine->process_lock.lock();
    locked->input = std::move(started->input);
    locked->codex = std::move(started->codex);
  }
  auto runtime = discussion_runtime(live->path);
  {
    auto bindings = runtime->stream_registry.lock();
    if (bindings.was_poisoned()) {
      bindings.unlock();
      discard_engine(*engine);
      return base::fail("discussion stream registry poisoned");
    }
    // The binding goes in before the registry entry, so an engine found in the registry already
    // has its stream binding.
    bindings->insert_or_assign(token, EngineBinding{engine->stream_gate, live, engine->event_owner});
  }
  {
    // The epoch check and the insertion share one hold of this lock. stop_engines_at_exit raises
    // the epoch before it locks the registry, so a launch either sees the new value and gives up,
    // or is already in the map when the exit empties it. With an expected epoch of 4 and an exit
    // that raised it to 5, the launch is refused. Comparing before taking the lock would let an
    // engine slip in after the sweep.
    auto map = app.discuss->registry.lock();
    std::string_view refusal;
    if (map.was_poisoned()) {
      refusal = "discussion registry poisoned";
    } else if (expected_stop_epoch && app.discuss->stop_epoch.load(std::memory_order_acquire) != *expected_stop_epoch) {
      refusal = "discussion was stopped during launch";
    } else if (EngineRegistry::contains(*map, record.id)) {
      // Another launch of the same discussion finished first; its engine stays and this one is
      // discarded.
      refusal = "discussion became live during launch";
    } else {
      EngineRegistry::insert(*map, record.id, engine);
    }
    if (!refusal.empty()) {
      // The record was never shared: its child is killed with no registry lock held.
      map.unlock();
      discard_engine(*engine);
      release_discussion_binding(live->path, token);
      return base::fail(std::string(refusal));
    }
  }
  bool adopted = false;
  {
    auto close = live->close.lock();
    // A close request left without an engine is taken over by this one. The pending close is
    // applied by owner token, so it needs the new token to take effect when this engine stops. A
    // poisoned lock leaves the request as it is.
    if (!close.was_poisoned() && *close && (*close)->owner_token == kDetachedOwnerToken) {
      (*close)->owner_token = token;
      adopted = true;
    }
  }

  auto watchdog = spawn_watchdog(WatchdogState{app, live->path, record.id, watch, token});
  // Starts out as the watchdog's result, so the single check below covers a failure of either
  // thread, and the runner is tried only if the watchdog started.
  base::OsResult<void> runner = watchdog;
  if (watchdog) {
    runner =
        spawn_turn_runner(TurnRunnerState{app, record.id, live, std::move(started->lines), tail, engine->event_owner,
                                          engine->stream_gate, watch, token, resume_session_id.has_value()});
  }
  if (!runner) {
    // Undone in the reverse order: the entry (when still this one), the adopted close request,
    // the watch (which ends a watchdog already running), the child and the binding.
    {
      auto map = app.discuss->registry.lock();
      // The lock was free in between, so an exit may have emptied the map or another engine may
      // hold the id. Only this very engine is removed.
      if (!map.was_poisoned() && EngineRegistry::lookup(*map, record.id) == engine) {
        EngineRegistry::remove(*map, record.id);
      }
    }
    if (adopted) {
      auto close = live->close.lock();
      // Handed back only if it still carries this token, so that a request which has changed hands
      // since is left alone.
      if (!close.was_poisoned() && *close && (*close)->owner_token == token) {
        (*close)->owner_token = kDetachedOwnerToken;
      }
    }
    watch->close();
    discard_engine(*engine);
    release_discussion_binding(live->path, token);
    return base::fail_rv(kSpawnFailed, runner.error().text());
  }
  // From here on the registry and the threads keep the engine alive; the caller gets only its
  // token.
  return token;
}

}  // namespace scrivlane::engines
