// Launching a discussion's engine on fake agents: the three kinds of child, their command lines
// and configuration, every refusal, and registration racing with other launches and the exit.
#include "engines/engine_launch.h"

#include <signal.h>
#include <unistd.h>

#include <barrier>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/named_thread.h"
#include "engines/claude_cli.h"
#include "engines/discussion_prompts.h"
#include "engines/discussion_runtime.h"
#include "engines/engine_exit.h"
#include "engines/engine_threads.h"
#include "engines/engine_turns.h"
#include "engines/testing/fake_engine_script.h"
#include "engines/testing/script_engines.h"
#include "engines/testing/sleeping_engines.h"
#include "ipc/event_frame.h"
#include "ipc/testing/recording_emitter.h"
#include "platform/testing/child_processes.h"
#include "platform/testing/loopback_http_server.h"
#include "platform/testing/memory_secret_store.h"
#include "platform/testing/temp_dir.h"
#include "settings/api_keys.h"

namespace scrivlane::engines {
namespace {

using nlohmann::json;
using testing::FakeEngines;
using testing::FakeScript;
using testing::ScopedEnv;

// The origin given to the launches below, and also the pane of the close requests that a new
// engine takes over in the last test.
const V2OriginWire kPane{"run-1", 3, 1};

// The children of this process that have not been reaped (zombies included).
std::vector<pid_t> unreaped_children() { return platform::testing::children_of_this_process(); }

// Forgetting needs the path itself, so an empty cache is left alone. The caches outlive a test:
// without this, a launch would use a program from the folder of an earlier test and skip its
// probe.
void forget(CliPathCache& cache) {
  if (auto path = cache.get()) cache.forget(*path);
}

// Members are built in declaration order: the fake folders first, since the PATH, HOME and
// XDG_DATA_HOME overrides take their values from them, and the event recorder before the host that
// holds it. They are destroyed in reverse order after the destructor's body, so folders and
// variables still stand while the engines are being stopped.
class Launch : public ::testing::Test {
 protected:
  Launch()
      : path_("PATH", fakes_.bin().c_str()),
        home_("HOME", fakes_.home().c_str()),
        data_("XDG_DATA_HOME", (fakes_.root() + "/data").c_str()) {
    ipc::set_event_sequence_for_testing(1);
    forget(claude_cli_cache());
    forget(codex_cli_cache());
  }
  // The order matters: engines are stopped first, then their threads are waited for, and only then
  // are the children counted, since an engine still winding down may have a child not yet reaped.
  // Zombies count too, so a test that leaks a child fails here even when its own checks passed.
  // The program path and caches are process-wide and are put back for the next test.
  ~Launch() override {
    stop_engines_at_exit(*host_.discuss);
    testing::wait_for_engine_threads();
    EXPECT_EQ(unreaped_children(), std::vector<pid_t>());
    forget(claude_cli_cache());
    forget(codex_cli_cache());
    set_api_engine_program_for_testing("/proc/self/exe");
    ipc::set_event_sequence_for_testing(1'000'000);
  }

  // The id is "d1" whatever the engine, so two discussions made in one test are separate objects
  // that compete for the same registry entry and share one file path. A test that launches a
  // second one must let the first engine end.
  std::shared_ptr<LiveDiscussion> discussion(std::string engine, std::string mode = "chat") {
    auto live = testing::make_live_discussion(fakes_.root(), "d1", std::move(engine));
    live->record.lock()->mode = std::move(mode);
    return live;
  }
  // Without an epoch the launch does not compare stop epochs, so it can succeed even after an exit
  // stop has run.
  base::Result<uint64_t> launch(const std::shared_ptr<LiveDiscussion>& live, std::string system = "SYS",
                                std::optional<std::string> resume = std::nullopt,
                                std::optional<uint64_t> epoch = std::nullopt) {
    return launch_engine(host_, live, system, std::move(resume), kPane, epoch);
  }
  // Launches, then waits until the engine's threads ended (the scripts below end by themselves).
  base::Result<uint64_t> launch_to_end(const std::shared_ptr<LiveDiscussion>& live, std::string system = "SYS",
                                       std::optional<std::string> resume = std::nullopt) {
    // The token is kept before the wait, so a success is reported although the engine has already
    // ended and is no longer running. With a script that reads to end of input this would not
    // return, because nothing here stops the engine.
    auto token = launch(live, std::move(system), std::move(resume));
    testing::wait_for_engine_threads();
    return token;
  }
  bool registered() { return EngineRegistry::contains(*host_.discuss->registry.lock(), "d1"); }
  // The runtime is looked up by the path of the discussion file, not by the object, so the count
  // covers bindings made through another object with the same path.
  size_t bindings(const LiveDiscussion& live) { return discussion_runtime(live.path)->stream_registry.lock()->size(); }
  std::string folder() const { return fakes_.root() + "/Book.rv/discussions"; }
  // Writes below the folder that XDG_DATA_HOME names for this test. An earlier file is replaced
  // whole, and the temporary stream is closed at the end of the statement, so a launch right after
  // it reads the full text.
  void write_settings(const std::string& text) {
    std::filesystem::create_directories(fakes_.root() + "/data/com.velto.scrivlane");
    std::ofstream(fakes_.root() + "/data/com.velto.scrivlane/agent-settings.json") << text;
  }

  FakeEngines fakes_;
  ScopedEnv path_, home_, data_;
  testing::IgnoreBrokenPipe ignore_;
  std::shared_ptr<ipc::testing::RecordingEmitter> events_ = std::make_shared<ipc::testing::RecordingEmitter>();
  EngineHost host_{events_, std::make_shared<DiscussState>(), nullptr};
};

// The Claude agent prints its init line and ends.
FakeScript quick_claude() { return FakeScript().claude_init().exit(0); }

// The fixed options come first and in this order; what depends on the record follows. The
// arguments are compared as whole lists, so a moved, missing or extra option fails the test.
TEST_F(Launch, TheClaudeCommandLineFollowsTheRecord) {
  std::vector<std::string> common = {"-p",
                                     "--input-format",
                                     "stream-json",
                                     "--output-format",
                                     "stream-json",
                                     "--verbose",
                                     "--include-partial-messages",
                                     "--disable-slash-commands",
                                     "--strict-mcp-config",
                                     "--setting-sources",
                                     "",
                                     "--system-prompt",
                                     "SYS"};
  // With no model in the record, chat runs on haiku and research on sonnet. The research row gets
  // the two web tools both as available and as allowed; the custom row gets them through the
  // snapshot set below, and its effort and session id add "--effort high" and "--resume s-9" at
  // the end. An unknown engine id such as "unknown-v9" still starts the Claude agent.
  struct Case {
    std::string engine, mode;
    std::optional<std::string> model, effort, resume;
    bool custom_web;
    std::vector<std::string> rest;
  } cases[] = {
      {"", "chat", {}, {}, {}, false, {"--tools", "", "--model", "haiku"}},
      {"unknown-v9",
       "research",
       {},
       {},
       {},
       false,
       {"--tools", "WebSearch,WebFetch", "--allowedTools", "WebSearch,WebFetch", "--model", "sonnet"}},
      {"tovrena-v1",
       "custom:deep",
       "opus",
       "high",
       "s-9",
       true,
       {"--tools", "WebSearch,WebFetch", "--allowedTools", "WebSearch,WebFetch", "--model", "opus", "--effort", "high",
        "--resume", "s-9"}},
      {"tovrena-v1", "audit", "", "", {}, false, {"--tools", "", "--model", ""}},
  };
  std::string path = fakes_.place_on_path("claude", quick_claude());
  for (const auto& c : cases) {
    auto live = discussion(c.engine, c.mode);
    {
      auto record = live->record.lock();
      record->model = c.model;
      record->effort = c.effort;
      if (c.custom_web) record->custom = discussions::record::CustomSnapshot{"persona", true, "research"};
    }
    auto token = launch_to_end(live, "SYS", c.resume);
    ASSERT_TRUE(token.has_value()) << token.error().text();
    // Runs of the one script add up over the cases, so the last engine run is the one just
    // launched.
    auto run = FakeEngines::engine_runs(path).back();
    std::vector<std::string> expected = common;
    expected.insert(expected.end(), c.rest.begin(), c.rest.end());
    EXPECT_EQ(run.args, expected) << c.engine << " " << c.mode;
    // Started in the discussions folder, which the launch made.
    EXPECT_EQ(run.cwd, folder());
  }
  // One probe for all: the cached path serves every later launch.
  EXPECT_EQ(FakeEngines::runs(path).size(), std::size(cases) + 1);
}

// A value with a leading dash could be taken by the agent as an option instead of a value, so it
// is refused. In each row the fields checked before the bad one are sound, which ties the error
// text to one field: "sonnet" with "--max" can only fail on the effort.
TEST_F(Launch, RefusesOptionLikeOrControlValuesBeforeAnythingStarts) {
  // The control characters cover three ranges: line feed and NUL below 0x20, DEL at 0x7f, and
  // U+0085, written in UTF-8 as c2 85. The session id with a NUL is built with an explicit length
  // of 3, because a plain literal would end at "s".
  struct Case {
    std::optional<std::string> model, effort, resume;
    std::string failure;
  } cases[] = {
      {"-x", {}, {}, "rv:discussion-spawn-failed invalid model name"},
      {"a\nb", {}, {}, "rv:discussion-spawn-failed invalid model name"},
      {"bad\xc2\x85", {}, {}, "rv:discussion-spawn-failed invalid model name"},
      {"sonnet", "--max", {}, "rv:discussion-spawn-failed invalid effort"},
      {"sonnet", "hi\x7f", {}, "rv:discussion-spawn-failed invalid effort"},
      {"sonnet", "high", "-c", "rv:discussion-spawn-failed invalid session id"},
      {"sonnet", "high", std::string("s\0x", 3), "rv:discussion-spawn-failed invalid session id"},
  };
  std::string path = fakes_.place_on_path("claude", quick_claude());
  for (const auto& c : cases) {
    auto live = discussion("tovrena-v1");
    live->record.lock()->model = c.model;
    live->record.lock()->effort = c.effort;
    auto token = launch(live, "SYS", c.resume);
    ASSERT_FALSE(token.has_value());
    EXPECT_EQ(token.error().text(), c.failure);
  }
  // This list includes version probes, so its being empty shows that the values are checked before
  // the agent is even looked for.
  EXPECT_TRUE(FakeEngines::runs(path).empty());
  // Values of other characters pass: a non-breaking space is no control character.
  auto live = discussion("tovrena-v1");
  // U+00A0 is c2 a0 in UTF-8, with the same first byte as the refused c2 85. It passes because the
  // upper control range ends at U+009F.
  live->record.lock()->model = "claude\xc2\xa0x";
  EXPECT_TRUE(launch_to_end(live, "SYS", "session-2").has_value());
}

// 200 * 1024 is 204800 bytes, while Linux takes at most 128 KiB in a single argument, so the exec
// itself fails with E2BIG. The probe before it does not carry the prompt and succeeds, so the
// failure arises in the spawn and must come back through the launch.
TEST_F(Launch, ASystemPromptOverTheArgumentLimitFailsWithTheSystemsText) {
  fakes_.place_on_path("claude", quick_claude());
  auto live = discussion("tovrena-v1");
  auto token = launch(live, std::string(200 * 1024, 'p'));
  ASSERT_FALSE(token.has_value());
  EXPECT_EQ(token.error().text(), "rv:discussion-spawn-failed " + base::os_error_text(E2BIG));
  EXPECT_FALSE(registered());
  EXPECT_EQ(bindings(*live), 0u);
}

// Runs three stages on one discussion: no agent anywhere, one found past a failing candidate, and
// a cached one that has vanished. The first stage needs a machine without an agent in
// /usr/local/bin or /usr/bin, since only PATH and HOME are redirected.
TEST_F(Launch, FindsTheClaudeAgentOrNamesEveryPlaceItLooked) {
  auto live = discussion("tovrena-v1");
  // The miss is not remembered: the launches further down search again and find the program placed
  // in the meantime.
  auto missing = launch(live);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(),
            "rv:discussion-cli-missing PATH, ~/.local/bin/claude, ~/.claude/local/claude, /usr/local/bin/claude, "
            "/usr/bin/claude");

  // A failing candidate is passed over; the one that answers is cached and used without a probe.
  fakes_.place_in_home(".local/bin/claude", FakeScript().version(1));
  std::string path = fakes_.place_in_home(".claude/local/claude", quick_claude());
  ASSERT_TRUE(launch_to_end(live).has_value());
  ASSERT_TRUE(launch_to_end(live).has_value());
  auto runs = FakeEngines::runs(path);
  // Two launches make three runs: the probe and the engine of the first, then only the engine of
  // the second.
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_TRUE(runs[0].probe);
  EXPECT_FALSE(runs[1].probe || runs[2].probe);

  // Once the cached program is gone the spawn fails for want of the file, and the cache is empty.
  std::filesystem::remove(path);
  // The cached path is used without a probe, so the missing file shows up as a spawn failure and
  // not as "cli-missing". Emptying the cache makes the next launch search afresh instead of
  // failing on the same path again.
  auto gone = launch(live);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().text(), "rv:discussion-spawn-failed " + base::os_error_text(ENOENT));
  EXPECT_FALSE(claude_cli_cache().get().has_value());
}

// The fake server takes "initialize" and exits without an answer, so the handshake cannot
// complete. The launch reports an early end with the same text as a server that stays silent for
// the full time limit.
TEST_F(Launch, AFailedCodexHandshakeForgetsThePathAndReapsTheServer) {
  std::string path = fakes_.place_on_path("codex", FakeScript().expect("initialize").exit(0));
  auto live = discussion("codex-v1");
  auto token = launch(live);
  ASSERT_FALSE(token.has_value());
  EXPECT_EQ(token.error().text(), "rv:discussion-spawn-failed Codex did not finish starting within 15 seconds");
  EXPECT_FALSE(codex_cli_cache().get().has_value());
  auto runs = FakeEngines::engine_runs(path);
  ASSERT_EQ(runs.size(), 1u);
  // Signal 0 only asks whether the process exists. A zombie still counts as existing, so ESRCH
  // shows that the server was reaped and not merely ended.
  EXPECT_EQ(::kill(runs[0].pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  EXPECT_FALSE(registered());
}

// The archive reaches Codex inside the base instructions, after the system prompt and a blank
// line. The old session id is searched for in every line sent, since it must not reach the server
// at all.
TEST_F(Launch, ACodexResumeReplaysTheArchiveAndTurnsCountOnFromThree) {
  std::string path = fakes_.place_on_path("codex", FakeScript().codex_handshake().read(2).exit(0));
  auto live = discussion("codex-v1");
  live->record.lock()->turns = {{"user", "Is the opening slow?", "2026-01-01T00:00:00Z", false},
                                {"assistant", "A little.", "2026-01-01T00:00:01Z", false}};
  auto token = launch(live, "SYS", "old-session");
  ASSERT_TRUE(token.has_value()) << token.error().text();
  ASSERT_TRUE(send_turn_to_registered_engine(*host_.discuss, "d1", "first").has_value());
  // The script exits after reading two lines past the handshake, so both turns have to be sent for
  // the engine's threads to end by themselves.
  ASSERT_TRUE(send_turn_to_registered_engine(*host_.discuss, "d1", "second").has_value());
  testing::wait_for_engine_threads();

  auto runs = FakeEngines::engine_runs(path);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].cwd, folder());
  // Four lines belong to the handshake, at indexes 0 to 3, the last of them carrying the
  // instructions and the model. The two turns are at 4 and 5, with request ids 3 and 4, in the
  // order they were sent.
  ASSERT_EQ(runs[0].stdin_lines.size(), 6u);
  json thread = json::parse(runs[0].stdin_lines[3]);
  EXPECT_EQ(thread["params"]["baseInstructions"], "SYS\n\n" + recovery_prompt(*live->record.lock(), false));
  EXPECT_EQ(thread["params"]["model"], nullptr);
  for (const auto& line : runs[0].stdin_lines) EXPECT_EQ(line.find("old-session"), std::string::npos) << line;
  EXPECT_EQ(
      runs[0].stdin_lines[4],
      R"({"id":3,"method":"turn/start","params":{"input":[{"text":"first","type":"text"}],"threadId":"thread-1"}})");
  EXPECT_EQ(json::parse(runs[0].stdin_lines[5])["id"], 4);
}

// Puts a script in place of the API child and a memory store in place of the system's key store,
// so these tests neither need nor touch real keys. The base destructor restores the program path.
class ApiLaunch : public Launch {
 protected:
  ApiLaunch() {
    // The script reads one line, the configuration, and exits, which lets launch_to_end return
    // without a turn being sent.
    api_child_ = fakes_.place(fakes_.root() + "/api-child", FakeScript().read().exit(0));
    set_api_engine_program_for_testing(api_child_);
  }
  // The configuration line the API child read.
  std::optional<json> config() {
    // Looks at the latest run only. The answer is empty when no child started or when it got no
    // line, so a test can assert on it before using a member.
    auto runs = FakeEngines::engine_runs(api_child_);
    if (runs.empty() || runs.back().stdin_lines.empty()) return std::nullopt;
    return json::parse(runs.back().stdin_lines[0]);
  }

  platform::testing::ScopedMemorySecretStore keys_;
  std::string api_child_;
};

// No key is stored here, and the loopback address is what lets the launch go on: the next test has
// a remote server refused for the missing key. The archived turn travels in the configuration as
// history.
TEST_F(ApiLaunch, AnOpenAiCompatibleServerOnThisMachineNeedsNoKey) {
  write_settings(R"({"agent":"codex","openai":{"baseUrl":"http://127.0.0.1:8080/v1"}})");
  auto live = discussion("openai-compatible-v1");
  live->record.lock()->model = "local-model";
  live->record.lock()->turns = {{"user", "Hello", "2026-01-01T00:00:00Z", false}};
  auto token = launch_to_end(live);
  ASSERT_TRUE(token.has_value()) << token.error().text();
  auto runs = FakeEngines::engine_runs(api_child_);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].args, std::vector<std::string>{"--rv-api-engine"});
  EXPECT_EQ(runs[0].cwd, folder());
  // The line is compared as text and not as parsed JSON, so the member order and the compact form
  // are part of what is checked.
  EXPECT_EQ(
      runs[0].stdin_lines[0],
      R"({"apiKey":"","baseUrl":"http://127.0.0.1:8080/v1","effort":"","history":[{"role":"user","text":"Hello"}],)"
      R"("model":"local-model","protocol":"openai","system":"SYS","web":false})");
}

// The order of checks shows in the first row: its key store would fail, yet the answer is about
// web search, so the mode was judged before a key was read. The unreadable settings of the last
// row are matched by their prefix, because the text after it comes from the JSON reader.
TEST_F(ApiLaunch, RefusalsComeBeforeAnyKeyReadOrSpawn) {
  struct Case {
    std::string settings, engine, mode, failure;
    std::optional<std::string> stored_key;
    bool keychain_fails = false;
  } cases[] = {
      {R"({"agent":"codex"})",
       "openai-compatible-v1",
       "research",
       "rv:discussion-web-unsupported https://api.openai.com/v1",
       {},
       true},
      {R"({"agent":"codex","openai":{"baseUrl":"https://models.example/v1"}})", "openai-compatible-v1", "chat",
       "rv:discussion-key-missing https://models.example/v1"},
      {R"({"agent":"codex"})", "anthropic-api-v1", "research", "rv:discussion-key-missing https://api.anthropic.com",
       ""},
      {R"({"agent":"codex"})", "anthropic-api-v1", "chat", "rv:discussion-spawn-failed keychain: locked", {}, true},
      {R"({"agent":"codex",)", "anthropic-api-v1", "chat", "rv:discussion-spawn-failed settings: read-failed "},
  };
  for (const auto& c : cases) {
    write_settings(c.settings);
    if (c.stored_key) settings::store_api_key("anthropic", *c.stored_key);
    keys_->fail_reads(c.keychain_fails ? std::optional(platform::SecretStatus::failed(1, "locked")) : std::nullopt);
    auto token = launch(discussion(c.engine, c.mode));
    ASSERT_FALSE(token.has_value()) << c.failure;
    EXPECT_TRUE(token.error().text().starts_with(c.failure)) << token.error().text();
  }
  // The store must answer again before the launch below, which reads the key it has just stored.
  keys_->fail_reads(std::nullopt);
  EXPECT_TRUE(FakeEngines::runs(api_child_).empty());

  // With a key the Anthropic child starts at the standard address, web on for research.
  settings::store_api_key("anthropic", "sk-test");
  write_settings(R"({"agent":"codex"})");
  auto started = launch_to_end(discussion("anthropic-api-v1", "research"));
  ASSERT_TRUE(started.has_value()) << started.error().text();
  auto sent = config();
  ASSERT_TRUE(sent);
  EXPECT_EQ((*sent)["apiKey"], "sk-test");
  EXPECT_EQ((*sent)["baseUrl"], "https://api.anthropic.com");
  EXPECT_EQ((*sent)["protocol"], "anthropic");
  EXPECT_EQ((*sent)["web"], true);
}

// Here the child is the real application binary, started as the API engine, so the whole path is
// covered: configuration, request, streamed answer, events and the saved file. The two pieces
// "Hel" and "lo" must come out as one archived answer, "Hello".
TEST_F(ApiLaunch, TheApplicationAsTheApiChildAnswersATurnFromALocalServer) {
  platform::testing::LoopbackHttpServer server;
  platform::testing::ScriptedAnswer answer;
  answer.headers = {{"Content-Type", "text/event-stream"}};
  for (const std::string& data :
       std::vector<std::string>{R"({"choices":[{"delta":{"content":"Hel"},"finish_reason":null}]})",
                                R"({"choices":[{"delta":{"content":"lo"},"finish_reason":"stop"}]})", "[DONE]"}) {
    // The blank line ends a server-sent event; without it the reader would join the pieces into
    // one.
    answer.pieces.push_back({"data: " + data + "\n\n", {}});
  }
  answer.framing = platform::testing::ScriptedAnswer::Framing::Chunked;
  server.add(answer);
  write_settings(R"({"agent":"codex","openai":{"baseUrl":")" + server.base_url() + R"(/v1"}})");
  set_api_engine_program_for_testing(SCRIVLANE_BINARY);

  auto live = discussion("openai-compatible-v1");
  live->record.lock()->model = "local-model";
  auto token = launch(live);
  ASSERT_TRUE(token.has_value()) << token.error().text();
  // Waits for an event of the given kind, so the steps below follow what the child has really done
  // and do not depend on timing.
  auto kind_seen = [&](std::string kind) {
    return events_->wait_for([&](const ipc::testing::EmittedEvent& e) { return e.json()["payload"]["kind"] == kind; });
  };
  ASSERT_TRUE(kind_seen("init"));
  ASSERT_TRUE(send_turn_to_registered_engine(*host_.discuss, "d1", "Hello").has_value());
  ASSERT_TRUE(kind_seen("turn"));
  ASSERT_TRUE(kind_seen("delta"));
  EXPECT_EQ(server.requests().at(0).target, "/v1/chat/completions");
  // The file is read only after the engine's threads have ended, so none of them can still be
  // writing it.
  stop_engines_at_exit(*host_.discuss);
  testing::wait_for_engine_threads();

  auto saved = discussions::record::DiscussionFile::from_json_slice(platform::testing::read_text(live->path));
  ASSERT_TRUE(saved.has_value());
  // The question went straight to the engine and is not archived by that, which leaves one turn.
  // Question and answer are both "Hello", so the role is what shows that the answer was saved.
  ASSERT_EQ(saved->turns.size(), 1u);
  EXPECT_EQ(saved->turns[0].role, "assistant");
  EXPECT_EQ(saved->turns[0].text, "Hello");
}

// The barrier lets both launches start together, and each may get as far as a running child before
// registration decides. The script reads to end of input, so the winner is still alive when the
// checks run; if it ended early, the second launch could succeed as well.
TEST_F(Launch, TwoLaunchesAtOnceLeaveOneEngine) {
  fakes_.place_on_path("claude", FakeScript().claude_init().read_to_eof());
  auto live = discussion("tovrena-v1");
  std::barrier start(2);
  base::Result<uint64_t> results[2];
  std::thread other([&] {
    start.arrive_and_wait();
    results[1] = launch(live);
  });
  start.arrive_and_wait();
  results[0] = launch(live);
  other.join();
  int won = results[0].has_value() + results[1].has_value();
  ASSERT_EQ(won, 1);
  const auto& lost = results[0].has_value() ? results[1] : results[0];
  EXPECT_EQ(lost.error().text(), "discussion became live during launch");
  EXPECT_TRUE(registered());
  EXPECT_EQ(bindings(*live), 1u);
  // Only the registered engine's child is left.
  auto engine = *host_.discuss->registry.get("d1");
  // There is no wait before this check: the losing launch must have reaped its own child by the
  // time it returns.
  EXPECT_EQ(unreaped_children(), std::vector<pid_t>{engine->process_lock.lock()->child->pid()});
}

// Whichever way the race goes, no engine may survive. A launch registers before the stop and is
// taken by it, or it finds the epoch changed and fails; an engine registered after the stop would
// have nobody left to end it.
TEST_F(Launch, LaunchesRacingTheExitStopEitherRegisterFirstOrFail) {
  fakes_.place_on_path("claude", FakeScript().claude_init().read_to_eof());
  constexpr int kCount = 4;
  std::vector<std::shared_ptr<LiveDiscussion>> lives;
  for (int i = 0; i < kCount; ++i) {
    lives.push_back(testing::make_live_discussion(fakes_.root(), "d" + std::to_string(i)));
  }
  // Warm the cache, so that every launch reaches its registration quickly.
  ASSERT_TRUE(resolve_cli(claude_cli_cache(), find_claude_cli()).has_value());
  // Read before the threads are released, so a stop that begins at a later moment makes this value
  // stale for the launches that have not registered yet.
  uint64_t epoch = host_.discuss->stop_epoch.load();
  std::barrier start(kCount + 1);
  std::vector<std::string> outcomes(kCount);
  std::vector<std::thread> threads;
  for (int i = 0; i < kCount; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      auto token = launch_engine(host_, lives[i], "SYS", std::nullopt, kPane, epoch);
      outcomes[i] = token ? "registered" : token.error().text();
      // The engine may be gone by now, so the outcome of the turn is ignored. Sending it makes the
      // stop also meet engines that are busy with a turn.
      if (token) (void)send_turn_to_registered_engine(*host_.discuss, "d" + std::to_string(i), "hello");
    });
  }
  start.arrive_and_wait();
  stop_engines_at_exit(*host_.discuss);
  for (auto& t : threads) t.join();
  for (const auto& outcome : outcomes) {
    EXPECT_TRUE(outcome == "registered" || outcome == "discussion was stopped during launch") << outcome;
  }
  // Whoever registered did so before the exit took the engines: nothing is left running.
  EXPECT_TRUE(host_.discuss->registry.lock()->empty());
  testing::wait_for_engine_threads();
  EXPECT_EQ(unreaped_children(), std::vector<pid_t>());
}

// Makes the launch fail at four points in turn: reading the record, the epoch check, the stream
// binding and the registry. The checks for leftovers come after all four, so one refusal that
// leaks is enough to fail them.
TEST_F(Launch, ARefusedRegistrationLeavesNoBindingAndNoChild) {
  fakes_.place_on_path("claude", FakeScript().claude_init().read_to_eof());
  auto live = discussion("tovrena-v1");
  auto runtime = discussion_runtime(live->path);

  testing::poison(live->record);
  auto unread = launch(live);
  // The lock is usable again before the assertion, because a failed ASSERT leaves the test at once
  // and the teardown would then run with a poisoned lock. The same holds for the two registries
  // below.
  live->record.clear_poison();
  ASSERT_FALSE(unread.has_value());
  EXPECT_EQ(unread.error().text(), "discussion lock poisoned");

  stop_engines_at_exit(*host_.discuss);
  // Epoch 0 dates from before the stop above. The later launches pass no epoch, so that stop does
  // not keep them from reaching the poisoned registries.
  auto stopped = launch(live, "SYS", std::nullopt, 0);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().text(), "discussion was stopped during launch");

  testing::poison(runtime->stream_registry);
  auto unbound = launch(live);
  runtime->stream_registry.clear_poison();
  ASSERT_FALSE(unbound.has_value());
  EXPECT_EQ(unbound.error().text(), "discussion stream registry poisoned");

  testing::poison(host_.discuss->registry);
  auto unregistered = launch(live);
  host_.discuss->registry.clear_poison();
  ASSERT_FALSE(unregistered.has_value());
  EXPECT_EQ(unregistered.error().text(), "discussion registry poisoned");

  EXPECT_FALSE(registered());
  EXPECT_EQ(bindings(*live), 0u);
  EXPECT_EQ(unreaped_children(), std::vector<pid_t>());
  // No engine of the discussion was stopped by these refusals.
  EXPECT_EQ(runtime->stop_count.load(), 0u);

  // The epoch read after the exit stop is the current one: the launch goes through.
  EXPECT_TRUE(launch(live, "SYS", std::nullopt, host_.discuss->stop_epoch.load()).has_value());
}

// A close request waiting under the detached token moves to the new engine's token. If the launch
// then fails, the request has to go back, or it would wait on an owner that does not exist.
TEST_F(Launch, ANewEngineAdoptsADetachedCloseAndARefusedThreadUndoesIt) {
  fakes_.place_on_path("claude", FakeScript().claude_init().read_to_eof());
  auto live = discussion("tovrena-v1");
  *live->close.lock() = PendingClose{"distilled", kPane, kDetachedOwnerToken};
  auto token = launch(live);
  ASSERT_TRUE(token.has_value());
  EXPECT_EQ((*live->close.lock())->owner_token, *token);
  // The first engine reads to end of input and would stay registered under "d1", so it has to be
  // gone before the same id is launched again.
  stop_engines_at_exit(*host_.discuss);
  testing::wait_for_engine_threads();

  // The API child has no thread of its own: the refusal meets the watchdog, after registration.
  platform::testing::ScopedMemorySecretStore keys;
  write_settings(R"({"agent":"codex","openai":{"baseUrl":"http://127.0.0.1:9/v1"}})");
  set_api_engine_program_for_testing(fakes_.place(fakes_.root() + "/api-child", FakeScript().read_to_eof()));
  // The two engines fail at different depths: the API child once it is registered, the Claude
  // agent at a thread of its own. Both must be undone completely.
  for (std::string engine : {"openai-compatible-v1", "tovrena-v1"}) {
    auto refused = discussion(engine);
    *refused->close.lock() = PendingClose{"distilled", kPane, kDetachedOwnerToken};
    // The failure is in force only around the launch and is lifted before the assertions, so a
    // failed check cannot leave later tests unable to start threads.
    base::set_thread_start_failure_for_testing(EAGAIN);
    auto failed = launch(refused);
    base::set_thread_start_failure_for_testing(0);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().text(), "rv:discussion-spawn-failed " + base::os_error_text(EAGAIN));
    EXPECT_FALSE(registered());
    EXPECT_EQ(bindings(*refused), 0u);
    // With the detached token back in place, a later launch can take the request over just as the
    // first one did.
    EXPECT_EQ((*refused->close.lock())->owner_token, kDetachedOwnerToken);
    EXPECT_EQ(unreaped_children(), std::vector<pid_t>());
  }
}

}  // namespace
}  // namespace scrivlane::engines
