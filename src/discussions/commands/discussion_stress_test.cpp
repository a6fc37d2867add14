// Eight threads mixing the discussion commands on the discussions of one document, with the fake
// agent answering, once without and once with close-all and reopening: nothing deadlocks, every running child belongs
// to a registered engine, every record still parses, and a last close-all leaves no child.

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "discussions/commands/close_discussions.h"
#include "discussions/commands/testing/discussion_command_fixture.h"
#include "platform/testing/child_processes.h"
#include "store/doc_state.h"

namespace scrivlane::discussions::commands {
namespace {

using engines::testing::FakeScript;
using testing::json;

// The children of this process, running or not yet reaped.
std::set<pid_t> children() {
  const std::vector<pid_t> all = platform::testing::children_of_this_process();
  return std::set<pid_t>(all.begin(), all.end());
}

class DiscussionStress : public testing::FakeEngineCommandTest {
 protected:
  std::set<pid_t> engine_children() {
    std::set<pid_t> out;
    auto entries = engines->registry.entries();
    for (auto& [id, engine] : entries.value()) {
      auto process = engine->process_lock.lock();
      if (process->child) out.insert(process->child->pid());
    }
    return out;
  }

  // Runs eight threads mixing the commands for `duration`; with `close_all`, now and then one of
  // them closes all discussions and reopens the document under a new session. Aborts when the
  // threads are not done within 60 s; then checks children, records and a last close-all.
  void run(std::chrono::seconds duration, bool close_all) {
    FakeScript script;
    script.claude_init();
    for (int i = 0; i < 400; ++i) {
      script.read();
      answer(script, "answer https://example.org/" + std::to_string(i));
    }
    claude(script.read_to_eof());
    std::vector<std::string> ids;
    for (uint64_t pane = 1; pane <= 4; ++pane) ids.push_back(spawn_chat(pane));

    std::mutex done_mutex;
    std::condition_variable done_changed;
    bool done = false;
    std::thread watchdog([&] {
      std::unique_lock held(done_mutex);
      if (!done_changed.wait_for(held, std::chrono::seconds(60), [&] { return done; })) {
        std::fprintf(stderr, "the stress run did not finish within 60 s\n");
        std::abort();
      }
    });

    const char* const commands[] = {
        "v2_discussion_resume_discussion",   "v2_discussion_get_discussion",   "v2_discussion_list_discussions",
        "v2_discussion_send_turn",           "v2_discussion_stop_turn",        "v2_discussion_distill_discussion",
        "v2_discussion_discard_discussion",  "v2_discussion_close_discussion", "v2_discussion_delete_discussion",
        "v2_discussion_reanchor_discussion", "v2_discussion_spawn_discussion"};
    std::atomic<uint64_t> session{world.session()};
    std::mutex reopen_mutex;
    std::atomic<uint64_t> reopened{0};
    const auto until = std::chrono::steady_clock::now() + duration;
    std::atomic<uint64_t> calls{0};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] {
        std::mt19937 random(t + 1);
        while (std::chrono::steady_clock::now() < until) {
          if (close_all && random() % 32 == 0) {
            std::lock_guard held(reopen_mutex);
            const uint64_t current = session.load();
            auto closed = world.call(kCloseAllDiscussionsCommand, session_caller(current), {{"session", current}});
            EXPECT_EQ(closed.value, json(nullptr));
            session.store(reopen());
            reopened.fetch_add(1);
            continue;
          }
          const uint64_t current = session.load();
          const std::string command = commands[random() % std::size(commands)];
          json body = payload(ids[random() % ids.size()], 1 + random() % 8);
          body["session"] = current;
          if (command == "v2_discussion_list_discussions") body = {{"session", current}};
          if (command == "v2_discussion_send_turn") body["text"] = "turn";
          if (command == "v2_discussion_reanchor_discussion") body["anchor"] = random() % 2 ? kAnchor : kRootChild;
          if (command == "v2_discussion_spawn_discussion") {
            body.erase("discussion");
            body["paneInstance"]["sequence"] = 100 + random() % 50;
            body["anchor"] = kAnchor;
            body["mode"] = "chat";
          }
          auto answer = world.call(command, session_caller(current), body);
          EXPECT_TRUE(answer.ok || answer.value.is_object()) << command << ": " << answer.value;
          calls.fetch_add(1);
        }
      });
    }
    for (auto& thread : threads) thread.join();
    {
      std::lock_guard held(done_mutex);
      done = true;
    }
    done_changed.notify_all();
    watchdog.join();
    EXPECT_GT(calls.load(), 0u);
    if (close_all) {
      EXPECT_GT(reopened.load(), 0u);
    }

    // An engine that was just taken out of the registry is killed by whoever took it: wait for that.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (children() != engine_children() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(children(), engine_children());
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.path().extension() != ".json") continue;
      auto file = record::DiscussionFile::from_json_slice(platform::testing::read_text(entry.path().string()));
      EXPECT_TRUE(file) << entry.path() << ": " << file.error().text();
    }
    const uint64_t last = session.load();
    EXPECT_EQ(world.call(kCloseAllDiscussionsCommand, session_caller(last), {{"session", last}}).value, json(nullptr));
    EXPECT_TRUE(children().empty());
  }

 private:
  json session_caller(uint64_t session) const {
    return world.caller({{"kind", "document-current"}, {"session", session}});
  }
  // Opens the document again, as a new open would after the close: answers its new session.
  uint64_t reopen() {
    const std::string text = platform::testing::read_text(world.source());
    auto loaded = store::load_document_model(world.source(), world.source(), text);
    EXPECT_TRUE(loaded) << loaded.error().text();
    if (!loaded) return 0;
    const uint64_t session = loaded->doc.session;
    world.doc_state->lock()->set_open(std::move(loaded->doc));
    return session;
  }
};

// The two runs share the time of the test binary's stress budget.
TEST_F(DiscussionStress, EightThreadsMixingTheCommands) { run(std::chrono::seconds(10), false); }

TEST_F(DiscussionStress, EightThreadsMixingTheCommandsWithCloseAllAndReopening) { run(std::chrono::seconds(10), true); }

}  // namespace
}  // namespace scrivlane::discussions::commands
