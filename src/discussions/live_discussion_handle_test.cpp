/*
 * Checks that a discussion is loaded from its file once, shared while someone holds it, and loaded
 * again afterwards, and that loader and lock failures reach the caller. The fixture keeps a
 * temporary folder and places records in it; the tests then look at the returned handle and at the
 * runtime of the same path, which they share with the function under test.
 */
#include "discussions/live_discussion_handle.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "discussions/discussion_store.h"
#include "engines/discussion_runtime.h"
#include "engines/testing/sleeping_engines.h"
#include "platform/testing/temp_dir.h"

namespace scrivlane::discussions {
namespace {

using platform::testing::read_text;
using record::DiscussionFile;

class LiveDiscussionHandle : public ::testing::Test {
 protected:
  LiveDiscussionHandle() { std::filesystem::create_directories(folder_); }

  // Adds a user turn before each assistant turn, so a count of all turns would give twice the
  // expected revision.
  DiscussionFile record_of(const std::string& id, int assistant_turns) {
    DiscussionFile file{.id = id, .anchor = "A", .anchor_title = "Chapter", .mode = "chat", .state = "open"};
    file.created_at = file.updated_at = "2026-01-01T00:00:00Z";
    for (int i = 0; i < assistant_turns; ++i) {
      file.turns.push_back({.role = "user", .text = "q", .ts = "t"});
      file.turns.push_back({.role = "assistant", .text = "a", .ts = "t"});
    }
    return file;
  }
  std::string place(const DiscussionFile& file) {
    const std::string path = discussion_file_path(folder_, file.id);
    // TempDir writes by relative path, so the store's absolute path is made relative to the folder
    // first.
    dir_.write(std::filesystem::relative(path, dir_.path()).string(), file.serialize());
    return path;
  }
  DiscussionFile on_disk(const std::string& path) { return *DiscussionFile::from_json_slice(read_text(path)); }

  // Members are initialised in this order: doc_ needs dir_, and folder_ needs doc_.
  platform::testing::TempDir dir_;
  const std::string doc_ = dir_ / "Book.md";
  const std::string folder_ = *discussions_dir(doc_);
};

TEST_F(LiveDiscussionHandle, LoadsOnceAndSharesWhileHeld) {
  const std::string path = place(record_of("h1", 3));
  auto first = live_discussion_handle(folder_, doc_, "h1");
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ((*first)->path, path);
  EXPECT_EQ((*first)->document_path, doc_);
  // Three assistant turns among six give revision 3.
  EXPECT_EQ(engines::discussion_runtime(path)->committed_turn_revision->load(), 3u);
  EXPECT_EQ(live_discussion_for_path(path), *first);

  // While it is held, the file is not read again: the memory is the record.
  (*first)->record.lock()->anchor = "moved";
  auto again = live_discussion_handle(folder_, doc_, "h1");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);
  EXPECT_EQ((*again)->record.lock()->anchor, "moved");

  // The counter is only ever raised.
  first->reset();
  // Both handles must go, since either one would keep the record alive and the file would not be
  // read again.
  again->reset();
  // A value above the three turns on disk, so a reload that simply stored its count would show as
  // 3.
  engines::discussion_runtime(path)->committed_turn_revision->store(9);
  auto reloaded = live_discussion_handle(folder_, doc_, "h1");
  ASSERT_TRUE(reloaded);
  // The change to "moved" was made in memory and not saved, so the file's anchor returns.
  EXPECT_EQ((*reloaded)->record.lock()->anchor, "A");
  EXPECT_EQ(engines::discussion_runtime(path)->committed_turn_revision->load(), 9u);
}

TEST_F(LiveDiscussionHandle, PassesTheLoaderAndLockFailuresOn) {
  auto missing = live_discussion_handle(folder_, doc_, "nope");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().text().starts_with("cannot read discussion: ")) << missing.error().text();

  place(record_of("other", 0));
  // Renaming the file leaves the id inside as "other", which the loader must notice.
  std::filesystem::rename(discussion_file_path(folder_, "other"), discussion_file_path(folder_, "named"));
  EXPECT_EQ(live_discussion_handle(folder_, doc_, "named").error().text(),
            "discussion id mismatch (file does not match its name)");

  const std::string path = place(record_of("p1", 0));
  auto runtime = engines::discussion_runtime(path);
  engines::testing::poison(runtime->io_lock);
  EXPECT_EQ(live_discussion_handle(folder_, doc_, "p1").error().text(), "discussion io lock poisoned");
  // Cleared so that the next part meets a poisoned link lock alone.
  runtime->io_lock.clear_poison();

  // A poisoned link lock counts as no live discussion: the record is loaded again.
  engines::testing::poison(runtime->live);
  auto loaded = live_discussion_handle(folder_, doc_, "p1");
  // The poison is cleared before the assertion, which could otherwise leave the test with the
  // shared runtime still poisoned.
  runtime->live.clear_poison();
  ASSERT_TRUE(loaded) << loaded.error().text();
}

}  // namespace
}  // namespace scrivlane::discussions
