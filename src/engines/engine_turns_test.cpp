// Writing the writer's turns to a running engine.
#include "engines/engine_turns.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "engines/testing/fake_engine_script.h"
#include "engines/testing/manual_wait_clock.h"
#include "engines/testing/sleeping_engines.h"
#include "platform/testing/temp_dir.h"

namespace scrivlane::engines {
namespace {

using testing::ManualWaitClock;

// A pipe whose write end becomes the engine's input; the read end stays here.
struct InputPipe {
  // The destructor closes this end alone. The write end is only a number to pass on: the
  // EngineInput built from it owns and closes it.
  int read_end = -1;
  int write_end = -1;
  InputPipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    read_end = fds[0];
    write_end = fds[1];
  }
  ~InputPipe() {
    if (read_end >= 0) ::close(read_end);
  }
  // What the engine was sent, once its input is closed.
  std::string sent() {
    std::string out;
    char chunk[4096];
    // Reads until end of file, so the input must be closed first; with the write end open, the
    // last read would wait forever.
    for (ssize_t n; (n = ::read(read_end, chunk, sizeof chunk)) > 0;) out.append(chunk, static_cast<size_t>(n));
    return out;
  }
};

// The discussion is null because sending a turn does not use it. The watch state runs on the given
// clock, so the tests decide how much silence has passed.
std::shared_ptr<EngineProcess> engine_on(const ManualWaitClock& clock) {
  return std::make_shared<EngineProcess>(nullptr, 1, std::nullopt, std::nullopt, std::make_shared<WatchState>(clock));
}

TEST(SendUserTurn, WritesOneStreamJsonLineAndPutsTheTurnInFlight) {
  // Quotes, backslashes and line breaks inside the text are escaped, so that a turn stays on one
  // line; other characters go out as UTF-8, and an empty text is still sent.
  struct Case {
    std::string text;
    std::string line;
  } cases[] = {
      {"say \"hi\" \\ now\nplease", R"({"message":{"content":[{"text":"say \"hi\" \\ now\nplease","type":"text"}],)"
                                    R"("role":"user"},"type":"user"})"
                                    "\n"},
      {"中文 — ok", R"({"message":{"content":[{"text":"中文 — ok","type":"text"}],"role":"user"},"type":"user"})"
                    "\n"},
      {"", R"({"message":{"content":[{"text":"","type":"text"}],"role":"user"},"type":"user"})"
           "\n"},
  };
  for (const auto& c : cases) {
    ManualWaitClock clock(1'000);
    auto engine = engine_on(clock);
    InputPipe pipe;
    auto locked = engine->process_lock.lock();
    locked->input = EngineInput(pipe.write_end);
    // Makes 5 seconds of silence, so the 0 expected at the end can come only from the turn having
    // been sent.
    clock.advance(5'000);
    ASSERT_TRUE(send_user_turn(*engine, *locked, c.text).has_value());
    locked->input.close();
    EXPECT_EQ(pipe.sent(), c.line);
    EXPECT_TRUE(engine->watch_state->turn_in_flight());
    EXPECT_EQ(engine->watch_state->silent_seconds(), 0u);
  }
}

TEST(SendUserTurn, CodexTurnsTakeConsecutiveIdsEvenWhenAWriteFails) {
  ManualWaitClock clock;
  auto engine = engine_on(clock);
  auto locked = engine->process_lock.lock();
  locked->codex = CodexTurnWriter{"th-1", "", 3};
  InputPipe first;
  locked->input = EngineInput(first.write_end);
  ASSERT_TRUE(send_user_turn(*engine, *locked, "one").has_value());
  locked->input.close();
  // The first id is the 3 given above, and the empty effort is left out of the request rather than
  // sent as an empty string.
  EXPECT_EQ(first.sent(), R"({"id":3,"method":"turn/start","params":{"input":[{"text":"one","type":"text"}],)"
                          R"("threadId":"th-1"}})"
                          "\n");

  // No input at all: the write fails and its id is used up all the same.
  auto failed = send_user_turn(*engine, *locked, "lost");
  // The input was closed above, so its descriptor is -1 and the write cannot succeed; id 4 is
  // spent here.
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().has_code("discussion-engine-stopped"));

  // The effort is read from the record for each request, so the change shows in the next turn.
  locked->codex->effort = "high";
  InputPipe third;
  locked->input = EngineInput(third.write_end);
  ASSERT_TRUE(send_user_turn(*engine, *locked, "two").has_value());
  locked->input.close();
  // Id 3 was sent and id 4 was lost with the failed write, which leaves 5 for this turn.
  EXPECT_EQ(third.sent(),
            R"({"id":5,"method":"turn/start","params":{"effort":"high","input":[{"text":"two","type":"text"}],)"
            R"("threadId":"th-1"}})"
            "\n");
}

TEST(SendTurnToRegisteredEngine, FailsWithoutAnEngineAndOnAnEngineThatExited) {
  DiscussState state;
  auto none = send_turn_to_registered_engine(state, "D1", "hello");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().text(), "rv:discussion-engine-stopped");

  // An engine whose child ended and closed its input: the write meets a broken pipe.
  testing::IgnoreBrokenPipe ignore;
  platform::testing::TempDir dir;
  auto engine = testing::launch_sleeping_engine(state, dir.path(), "D1", 1, 7);
  {
    auto locked = engine->process_lock.lock();
    // Taking the descriptor out of the child record makes the engine's input its owner, so the
    // write end is still open when the turn is sent.
    locked->input = EngineInput(locked->child->release_stdin());
    locked->child->kill();
    // Once the child has been waited for, its end of the pipe is gone, so the later write fails
    // every time and does not depend on timing.
    ASSERT_TRUE(locked->child->wait().has_value());
  }
  // The watch lock lasts only for this read and is free again when the turn is sent.
  auto last_output = [&] {
    auto lock = engine->watch_state->lock();
    return engine->watch_state->watch(lock).last_output_ms;
  };
  int64_t before = last_output();
  // With SIGPIPE at its default action this write would end the test process instead of returning
  // EPIPE.
  auto sent = send_turn_to_registered_engine(state, "D1", "hello");
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().text(), "rv:discussion-engine-stopped " + base::os_error_text(EPIPE));
  EXPECT_FALSE(engine->watch_state->turn_in_flight());
  // A failed write must not pass for activity, or the silence of a dead engine would start again
  // from zero.
  EXPECT_EQ(last_output(), before);

  testing::poison(engine->process_lock);
  auto poisoned = send_turn_to_registered_engine(state, "D1", "hello");
  ASSERT_FALSE(poisoned.has_value());
  EXPECT_EQ(poisoned.error().text(), "discussion process lock poisoned");
  engine->process_lock.clear_poison();
  testing::poison(state.registry);
  // The registry is consulted first, so its poison is reported before the process lock is reached.
  EXPECT_EQ(send_turn_to_registered_engine(state, "D1", "hello").error().text(), "discussion registry poisoned");
  state.registry.clear_poison();
}

}  // namespace
}  // namespace scrivlane::engines
