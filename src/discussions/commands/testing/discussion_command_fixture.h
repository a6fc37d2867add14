// The fixture of the discussion command tests: the command world with the discussion states
// managed, the family registered and the pane registry installed for the engines; records placed on
// disk; engines started by hand over a real child ("cat", which keeps its input) and registered as
// a launch would; and the check that no child of the test is left.
#pragma once

#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/testing/command_world.h"
#include "discussions/commands/discussion_commands.h"
#include "discussions/discussion_store.h"
#include "discussions/engine_ownership.h"
#include "discussions/pane_registry.h"
#include "discussions/pane_registry_access_adapter.h"
#include "engines/claude_cli.h"
#include "engines/codex_cli.h"
#include "engines/discuss_state.h"
#include "engines/discussion_runtime.h"
#include "engines/engine_binding.h"
#include "engines/engine_exit.h"
#include "engines/engine_threads.h"
#include "engines/testing/fake_engine_script.h"
#include "engines/testing/sleeping_engines.h"
#include "ipc/event_frame.h"
#include "platform/testing/temp_dir.h"

namespace scrivlane::discussions::commands::testing {

using json = nlohmann::json;

class DiscussionCommandTest : public ::testing::Test {
 protected:
  DiscussionCommandTest() {
    world.shell.states().manage(panes);
    world.shell.states().manage(engines);
    world.add(register_discussion_commands);
    folder = *discussions_dir(world.source());
    std::filesystem::create_directories(folder);
    previous_access_ = engines::install_pane_registry_access(make_pane_registry_access(panes));
  }
  ~DiscussionCommandTest() override {
    stop_all_engines();
    engines::install_pane_registry_access(previous_access_);
  }

  static constexpr const char* kAnchor = "01HZZZZZZZZZZZZZZZZZZZZZ0B";
  static constexpr const char* kRootChild = "01HZZZZZZZZZZZZZZZZZZZZZ0A";

  record::DiscussionFile record_of(const std::string& id) const {
    record::DiscussionFile file{.id = id, .anchor = kAnchor, .anchor_title = "One", .mode = "chat", .state = "open"};
    file.engine = "tovrena-v1";
    file.created_at = file.updated_at = "2026-01-01T00:00:00Z";
    return file;
  }
  std::string path_of(const std::string& id) const { return discussion_file_path(folder, id); }
  void place(const record::DiscussionFile& file) {
    world.dir.write(std::filesystem::relative(path_of(file.id), world.dir.path()).string(), file.serialize());
  }
  bool exists(const std::string& id) const { return std::filesystem::exists(path_of(id)); }
  record::DiscussionFile on_disk(const std::string& id) const {
    auto file = record::DiscussionFile::from_json_slice(platform::testing::read_text(path_of(id)));
    EXPECT_TRUE(file) << file.error().text();
    return file ? *file : record::DiscussionFile{};
  }

  PaneKey pane(uint64_t sequence) const { return PaneKey{world.client_run(), sequence, world.session()}; }
  void bind(uint64_t sequence, const std::string& id) {
    PaneState state{PaneStateKind::Bound, id};
    state.summary = DiscussionSummary{};
    panes->swap_lease(pane(sequence), std::make_shared<PaneEntry>(std::move(state)));
  }

  // An engine of the record `file` (placed on disk first) for the open document, launched by the
  // pane `sequence` and bound to it, running "cat" (into the file `input_copy` when given); its
  // live discussion is the runtime's.
  std::shared_ptr<engines::EngineProcess> start_engine(const record::DiscussionFile& file, uint64_t sequence,
                                                       const std::string& input_copy = {}) {
    place(file);
    bind(sequence, file.id);
    auto live = std::make_shared<engines::LiveDiscussion>(path_of(file.id), world.source(), file);
    *engines::discussion_runtime(live->path)->live.lock() = live;
    platform::ChildLaunch launch;
    launch.program = "cat";
    if (!input_copy.empty()) {
      launch.program = "sh";
      launch.args = {"-c", "exec cat > \"$0\"", input_copy};
    }
    launch.stdin_mode = platform::ChildStream::Pipe;
    launch.stdout_mode = platform::ChildStream::Null;
    auto child = platform::ChildProcess::spawn(launch);
    EXPECT_TRUE(child) << child.error().text();
    const uint64_t token = engines::next_owner_token();
    auto engine = std::make_shared<engines::EngineProcess>(live, token, origin_of(pane(sequence)), std::move(*child));
    {
      auto process = engine->process_lock.lock();
      process->input = engines::EngineInput(process->child->release_stdin());
    }
    engines::discussion_runtime(live->path)
        ->stream_registry.lock()
        ->insert_or_assign(token, engines::EngineBinding{engine->stream_gate, live, engine->event_owner});
    auto map = engines->registry.lock();
    engines::EngineRegistry::insert(*map, file.id, engine);
    started_.push_back(engine);
    return engine;
  }
  // Ends the engine's input and waits for its child to exit: everything it was sent has been read.
  static void end_input(engines::EngineProcess& engine) {
    auto process = engine.process_lock.lock();
    process->input.close();
    EXPECT_TRUE(process->child->wait());
  }
  bool registered(const std::string& id) { return engines->registry.get(id).value() != nullptr; }
  static bool running(engines::EngineProcess& engine) { return engines::testing::still_running(engine); }

  // No child of this process is left, running or unreaped.
  static void expect_no_child() {
    int status = 0;
    errno = 0;
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
  }
  void stop_all_engines() {
    for (auto& engine : started_) {
      auto process = engine->process_lock.lock();
      engine->kill(*process);
    }
    started_.clear();
  }

  json payload(const std::string& id, uint64_t sequence = 1) const {
    return {{"session", world.session()},
            {"paneInstance", {{"clientRun", world.client_run()}, {"sequence", sequence}}},
            {"discussion", id}};
  }
  client::testing::CapturedAnswer call(std::string_view command, const json& body) {
    return world.call(command, world.session_caller(), body);
  }
  // The events sent under `name`, in order.
  std::vector<json> events(std::string_view name) const {
    std::vector<json> out;
    for (const auto& e : world.shell.emitted()) {
      if (e.name == name) out.push_back(e.payload);
    }
    return out;
  }

  client::testing::CommandWorld world;
  std::shared_ptr<DiscussionPaneRegistry> panes = std::make_shared<DiscussionPaneRegistry>();
  std::shared_ptr<engines::DiscussState> engines = std::make_shared<engines::DiscussState>();
  std::string folder;

 private:
  std::shared_ptr<engines::PaneRegistryAccess> previous_access_;
  std::vector<std::shared_ptr<engines::EngineProcess>> started_;
};

// The same world with the fake agent program as "claude" first on the search path, HOME and the
// application folder temporary, and the remembered agent paths forgotten. At the end every engine
// is stopped, its threads ended, and no child is left.
class FakeEngineCommandTest : public DiscussionCommandTest {
 protected:
  FakeEngineCommandTest()
      : path_("PATH", (fakes.bin() + ":/usr/bin:/bin").c_str()),
        home_("HOME", fakes.home().c_str()),
        data_("XDG_DATA_HOME", (fakes.root() + "/data").c_str()) {
    forget_agents();
  }
  ~FakeEngineCommandTest() override {
    engines::stop_engines_at_exit(*engines);
    engines::testing::wait_for_engine_threads();
    forget_agents();
    expect_no_child();
  }
  static void forget_agents() {
    for (engines::CliPathCache* cache : {&engines::claude_cli_cache(), &engines::codex_cli_cache()}) {
      if (auto path = cache->get()) cache->forget(*path);
    }
  }
  // Places the fake as "claude" playing `script`; answers its path.
  std::string claude(const engines::testing::FakeScript& script) { return fakes.place_on_path("claude", script); }
  // The lines of one answer of the agent: the assistant's text and the result of the turn.
  static engines::testing::FakeScript& answer(engines::testing::FakeScript& script, const std::string& text,
                                              bool is_error = false) {
    return script
        .out({{"type", "assistant"}, {"message", {{"content", json::array({{{"type", "text"}, {"text", text}}})}}}})
        .out({{"type", "result"}, {"is_error", is_error}, {"result", text}});
  }
  // The engine runs of the fake at `agent` once `count` of them have recorded their start (a
  // launch returns before its child has run that far); fails the test after 20 s.
  static std::vector<engines::testing::FakeRun> engine_runs(const std::string& agent, size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto runs = engines::testing::FakeEngines::engine_runs(agent);
    while (runs.size() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      runs = engines::testing::FakeEngines::engine_runs(agent);
    }
    EXPECT_EQ(runs.size(), count);
    return runs;
  }
  // The first event sent under `name` whose payload satisfies `match`, once it was sent; fails the
  // test after 20 s.
  json wait_event(std::string_view name, const std::function<bool(const json&)>& match = {}) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      for (const json& e : events(name)) {
        if (!match || match(e)) return e;
      }
      if (std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ADD_FAILURE() << "no event " << name;
    return nullptr;
  }
  // Spawns a chat discussion from the pane `sequence`; answers its id.
  std::string spawn_chat(uint64_t sequence = 1) {
    auto answer = call("v2_discussion_spawn_discussion",
                       {{"session", world.session()},
                        {"paneInstance", {{"clientRun", world.client_run()}, {"sequence", sequence}}},
                        {"anchor", kAnchor},
                        {"mode", "chat"}});
    EXPECT_TRUE(answer.ok) << answer.value;
    return answer.ok ? answer.value["id"].get<std::string>() : std::string();
  }
  std::string modes_folder() const { return fakes.root() + "/data/com.velto.scrivlane/modes"; }
  void write_mode(const std::string& file_name, const std::string& text) {
    std::filesystem::create_directories(modes_folder());
    std::ofstream(modes_folder() + "/" + file_name) << text;
  }

  engines::testing::FakeEngines fakes;

 private:
  engines::testing::ScopedEnv path_, home_, data_;
  engines::testing::IgnoreBrokenPipe ignore_;
};

}  // namespace scrivlane::discussions::commands::testing
