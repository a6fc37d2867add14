/*
 * Tests closing from both sides: the pending close on a live discussion, and the request sent to
 * an engine. The first test works on one record placed on disk and compares the live record with
 * the saved file after each settling. The second uses sleeping child processes and checks whether
 * each one survives the call. A temporary folder holds the document and its discussions.
 */
#include "discussions/discussion_closing.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "discussions/discussion_store.h"
#include "discussions/live_discussion_handle.h"
#include "engines/discussion_prompts.h"
#include "engines/discussion_runtime.h"
#include "engines/testing/sleeping_engines.h"
#include "platform/fault_plan.h"
#include "platform/testing/temp_dir.h"

namespace scrivlane::discussions {
namespace {

using platform::testing::read_text;
using record::DiscussionFile;

class DiscussionClosing : public ::testing::Test {
 protected:
  DiscussionClosing() { std::filesystem::create_directories(folder_); }

  // Each assistant turn comes with a user turn before it, so assistant_turns of 1 gives two
  // entries in turns.
  DiscussionFile record_of(const std::string& id, int assistant_turns) {
    DiscussionFile file{.id = id, .anchor = "A", .anchor_title = "Chapter", .mode = "chat", .state = "open"};
    file.created_at = file.updated_at = "2026-01-01T00:00:00Z";
    for (int i = 0; i < assistant_turns; ++i) {
      file.turns.push_back({.role = "user", .text = "q", .ts = "t"});
      file.turns.push_back({.role = "assistant", .text = "a", .ts = "t"});
    }
    return file;
  }
  // TempDir writes by a name relative to its root, so the full path is made relative first; the
  // full path is returned.
  std::string place(const DiscussionFile& file) {
    const std::string path = discussion_file_path(folder_, file.id);
    dir_.write(std::filesystem::relative(path, dir_.path()).string(), file.serialize());
    return path;
  }
  // Parses the file afresh, so it shows what was really saved and not the live record.
  DiscussionFile on_disk(const std::string& path) { return *DiscussionFile::from_json_slice(read_text(path)); }

  platform::testing::TempDir dir_;
  // The order of these members matters: doc_ is built from dir_, and folder_ from doc_. The
  // constructor body then creates the folder.
  const std::string doc_ = dir_ / "Book.md";
  const std::string folder_ = *discussions_dir(doc_);
  engines::DiscussState state_;
};

TEST_F(DiscussionClosing, MarkingAndSettlingACloseAtOnce) {
  const std::string path = place(record_of("c1", 1));
  auto live = *live_discussion_handle(folder_, doc_, "c1");
  const PaneKey origin{"run-1", 4, 7};
  ASSERT_TRUE(mark_discussion_closing(*live, "distilled", origin));
  {
    auto close = live->close.lock();
    ASSERT_TRUE(close->has_value());
    EXPECT_EQ((*close)->outcome, "distilled");
    EXPECT_EQ((*close)->origin, (engines::V2OriginWire{"run-1", 4, 7}));
    EXPECT_EQ((*close)->owner_token, engines::kDetachedOwnerToken);
  }
  // Another outcome does not replace the pending one; the second mark is refused whatever it asks
  // for.
  EXPECT_EQ(mark_discussion_closing(*live, "discarded", origin).error().text(), "discussion is closing");

  // A failed save puts state and closed_at back; the pending close is gone all the same.
  {
    platform::ScopedFaultPlan plan;
    // The save fails at the rename, so the file on disk keeps its former content. The plan ends
    // with this block, and later saves go through.
    plan.fail(platform::FileOp::Rename);
    auto failed = clear_discussion_closing(*live, "distilled");
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().text().starts_with("rv:write-failed ")) << failed.error().text();
  }
  EXPECT_FALSE(live->close.lock()->has_value());
  EXPECT_EQ(live->record.lock()->state, "open");
  EXPECT_FALSE(live->record.lock()->closed_at);
  EXPECT_EQ(on_disk(path).state, "open");

  // This mark succeeds only because the failed settling above still dropped the pending close.
  ASSERT_TRUE(mark_discussion_closing(*live, "discarded", origin));
  ASSERT_TRUE(clear_discussion_closing(*live, "discarded"));
  EXPECT_FALSE(live->close.lock()->has_value());
  const DiscussionFile saved = on_disk(path);
  EXPECT_EQ(saved.state, "discarded");
  EXPECT_TRUE(saved.closed_at);
  // Settling changes the state and the closing time but keeps the turns: the two made by
  // record_of("c1", 1). No engine was asked, so there is no summary.
  EXPECT_EQ(saved.turns.size(), 2u);
  EXPECT_FALSE(saved.summary);

  // With the lock poisoned both functions give up before they read or change the pending close.
  engines::testing::poison(live->close);
  EXPECT_EQ(mark_discussion_closing(*live, "distilled", origin).error().text(), "discussion close lock poisoned");
  EXPECT_EQ(clear_discussion_closing(*live, "distilled").error().text(), "discussion close lock poisoned");
  live->close.clear_poison();
}

// The closing request goes to the registered engine; an engine that cannot be asked is finished.
TEST_F(DiscussionClosing, RequestingTheClosingSummary) {
  auto engine = engines::testing::launch_sleeping_engine(state_, folder_, "r1", 7, 41);
  // The token is that of the running engine, but the id has no engine. The cleanup after the
  // failure goes by id too, so "r1" must survive it.
  EXPECT_EQ(request_closing_summary(state_, "none", engine->owner_token).error().text(),
            "rv:discussion-engine-stopped");
  EXPECT_TRUE(engines::testing::still_running(*engine));  // another id: this engine is not touched

  // A sleeping engine keeps no input: the send fails and the engine is stopped.
  auto failed = request_closing_summary(state_, "r1", engine->owner_token);
  // Here the engine is found and the failure comes from the send itself, which leads to the
  // cleanup: it leaves the registry and its child is killed.
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().text().starts_with("rv:discussion-engine-stopped ")) << failed.error().text();
  EXPECT_FALSE(engines::testing::is_registered(state_, "r1", *engine));
  EXPECT_TRUE(engines::testing::killed_by_sigkill(*engine));

  // With an input, the request is written and the engine keeps running.
  auto asked = engines::testing::launch_sleeping_engine(state_, folder_, "r2", 7, 42);
  // The pipe stands in for the child's input: the engine gets the writing end, and the test reads
  // what was sent from fds[0].
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  asked->process_lock.lock()->input = engines::EngineInput(fds[1]);
  ASSERT_TRUE(request_closing_summary(state_, "r2", asked->owner_token));
  std::string line(512, '\0');
  // The request was written before the call returned, so one read finds it without waiting. The
  // buffer is then cut to the bytes received.
  line.resize(static_cast<size_t>(::read(fds[0], line.data(), line.size())));
  ::close(fds[0]);
  // The request is looked for inside the line because the turn may carry more than its bare text.
  EXPECT_NE(line.find(std::string(engines::kClosingRequest)), std::string::npos) << line;
  // A request that was sent counts as a turn under way, just as an ordinary user turn does.
  EXPECT_TRUE(asked->watch_state->turn_in_flight());
  // A successful request leaves the engine running, so the test has to kill it, with the process
  // lock held as kill expects.
  auto process = asked->process_lock.lock();
  asked->kill(*process);
}

}  // namespace
}  // namespace scrivlane::discussions
