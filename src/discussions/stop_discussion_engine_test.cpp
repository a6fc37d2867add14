#include "discussions/stop_discussion_engine.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "base/time.h"
#include "discussions/discussion_store.h"
#include "engines/discussion_runtime.h"
#include "engines/testing/sleeping_engines.h"
#include "platform/testing/temp_dir.h"

namespace scrivlane::discussions {
namespace {

using namespace engines::testing;
using engines::EngineProcess;
using platform::testing::read_text;
using platform::testing::TempDir;

uint64_t stop_count(std::string_view record_path) {
  return engines::discussion_runtime(record_path)->stop_count.load();
}

class StopDiscussionEngine : public ::testing::Test {
 protected:
  std::shared_ptr<EngineProcess> launch(const std::string& id, uint64_t session, uint64_t token) {
    return launch_sleeping_engine(state_, folder_, id, session, token);
  }
  // The pane that launched engines of `token` in `session` (launch_sleeping_engine's owner).
  static PaneKey owner(uint64_t token, uint64_t session) { return PaneKey{"run-1", token, session}; }
  void TearDown() override {
    auto map = state_.registry.lock();
    for (auto& [id, engine] : *map) {
      auto process = engine->process_lock.lock();
      engine->kill(*process);
    }
  }

  TempDir dir_;
  const std::string folder_ = dir_ / "engines";
  const std::string doc_ = folder_ + "/Book.md";  // the document of launch_sleeping_engine
  base::ManualClock clock_{1767225600000};
  base::ScopedClock scoped_clock_{clock_};
  engines::DiscussState state_;
};

TEST_F(StopDiscussionEngine, StopsAnOwnedEngineAndSettlesAWaitingClose) {
  auto engine = launch("s1", 7, 1);
  const uint64_t before = stop_count(engine->discussion->path);
  ASSERT_TRUE(stop_discussion_engine(state_, doc_, "s1", owner(1, 7)));
  EXPECT_FALSE(is_registered(state_, "s1", *engine));
  EXPECT_TRUE(killed_by_sigkill(*engine));
  EXPECT_EQ(stop_count(engine->discussion->path), before + 1);

  auto distilling = launch("s2", 7, 2);
  request_close(*distilling, "distilled");
  ASSERT_TRUE(stop_discussion_engine(state_, doc_, "s2", std::nullopt));
  EXPECT_TRUE(killed_by_sigkill(*distilling));
  auto record = record::DiscussionFile::from_json_slice(read_text(distilling->discussion->path));
  ASSERT_TRUE(record) << record.error().text();
  EXPECT_EQ(record->state, "distilled");
  EXPECT_FALSE(record->summary);
  EXPECT_FALSE(distilling->discussion->close.lock()->has_value());
}

TEST_F(StopDiscussionEngine, RefusesAForeignOwnerAndDoesNothingWithoutAnEngine) {
  auto engine = launch("f1", 7, 1);
  for (const auto& [doc, pane] :
       {std::pair{doc_, owner(2, 7)}, std::pair{doc_, owner(1, 8)}, std::pair{dir_ / "Other.md", owner(1, 7)}}) {
    auto refused = stop_discussion_engine(state_, doc, "f1", pane);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "discussion is owned by another pane");
    EXPECT_TRUE(is_registered(state_, "f1", *engine));
    EXPECT_TRUE(still_running(*engine));
  }

  const std::string book = dir_ / "Book.md";
  const std::string record_path = *discussions_dir(book) + "/n1.json";
  ASSERT_TRUE(stop_discussion_engine(state_, book, "n1", std::nullopt));  // no file: nothing
  EXPECT_EQ(stop_count(record_path), 0u);
  std::filesystem::create_directories(*discussions_dir(book));
  dir_.write("Book.rv/discussions/n1.json", "{}");
  ASSERT_TRUE(stop_discussion_engine(state_, book, "n1", std::nullopt));
  EXPECT_EQ(stop_count(record_path), 1u);

  const std::string long_id(65, 'f');
  ASSERT_TRUE(stop_discussion_engine(state_, "/", long_id, std::nullopt));  // not even the folder
  EXPECT_EQ(stop_discussion_engine(state_, "/", "x", std::nullopt).error().text(), "document has no parent directory");
}

// An engine whose process lock is poisoned once it left the registry is still killed and reaped.
TEST_F(StopDiscussionEngine, KillsAnEngineWhoseLockWasPoisonedAfterItLeftTheRegistry) {
  auto engine = launch("p1", 7, 1);
  request_close(*engine, "discarded");
  auto previous = set_engine_stop_hook_for_testing([](EngineProcess& taken) { poison(taken.process_lock); });
  auto stopped = stop_discussion_engine(state_, doc_, "p1", owner(1, 7));
  set_engine_stop_hook_for_testing(std::move(previous));
  ASSERT_TRUE(stopped) << stopped.error().text();
  EXPECT_FALSE(is_registered(state_, "p1", *engine));
  EXPECT_TRUE(killed_by_sigkill(*engine));
  EXPECT_TRUE(engine->discussion->close.lock()->has_value());  // left alone behind the poison
  engine->process_lock.clear_poison();
}

}  // namespace
}  // namespace scrivlane::discussions
