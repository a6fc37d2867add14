/*
 * Checks the window-state file against a real file system, each test in its own temporary
 * directory. The tests write through a local replacer that stages and renames, then read back,
 * covering the exact bytes, broken input, and paths that are links or FIFOs.
 */
#include "platform/shell/window_state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/durable_file.h"

namespace scrivlane::platform {
namespace {

namespace fs = std::filesystem;

// Replaces a file whole as the staged write does: a staging file beside it, flushed, renamed
// over the target.
base::Result<void> replace_whole(std::string_view path, std::string_view bytes) {
  // Staged in the target's own directory, so the rename stays within one file system.
  const std::string staging = std::string(path) + ".tmp~";
  auto file = create_exclusive(staging, 0644);
  if (!file) return base::fail(file.error().text());
  if (auto ok = write_all(*file, bytes); !ok) return base::fail(ok.error().text());
  // Closed before the rename, so the target's name never refers to a file still being written.
  if (auto ok = sync_and_close(std::move(*file)); !ok) return base::fail(ok.error().text());
  // The rename replaces the directory entry itself, so a link at `path` is replaced and its target
  // left alone; the link test depends on this.
  if (auto ok = rename_path(staging, path); !ok) return base::fail(ok.error().text());
  return {};
}

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class WindowStateFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so this has to be a writable array.
    char tmpl[] = "/tmp/scrivlane-window-state-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/.window-state.json";
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string dir_;
  std::string path_;
};

TEST_F(WindowStateFile, RoundTripsEveryWindowsStates) {
  // Initialisers run width, height, x, y, maximized, whereas the text below has its members in
  // alphabetical order.
  const WindowStates states{{"main", {1280, 860, -40, 30, false}}, {"other", {300, 200, 5, 6, true}}};
  ASSERT_TRUE(write_window_states(path_, states, replace_whole).has_value());
  EXPECT_EQ(slurp(path_), R"({"main":{"height":860,"maximized":false,"width":1280,"x":-40,"y":30},)"
                          R"("other":{"height":200,"maximized":true,"width":300,"x":5,"y":6}})");
  EXPECT_EQ(read_window_states(path_), states);
  // Rewritten with changed states, the file holds only the new ones.
  ASSERT_TRUE(write_window_states(path_, {{"main", {800, 600, 0, 0, true}}}, replace_whole).has_value());
  EXPECT_EQ(read_window_states(path_), (WindowStates{{"main", {800, 600, 0, 0, true}}}));
}

TEST_F(WindowStateFile, WhatDoesNotReadGivesTheDefaults) {
  EXPECT_TRUE(read_window_states(path_).empty());  // no file
  const std::string good = R"({"height":2,"maximized":false,"width":1,"x":0,"y":0})";
  struct Case {
    std::string text;
    std::vector<std::string> windows;  // the labels read back
  };
  // The first five texts are not a readable JSON object, so no window comes back. The next seven
  // spoil only "b": a string height, a numeric maximized, a fractional width, a zero height, a
  // missing y, a width above the int range, and a record that is an array. The last shows that a
  // negative x and an unknown member are accepted.
  const Case cases[] = {
      {"not json", {}},
      {"", {}},
      {"[1,2]", {}},
      {R"({"main":)" + good + "} trailing", {}},
      {std::string(600, '[') + std::string(600, ']'), {}},
      {R"({"main":)" + good + R"(,"b":{"height":"2","maximized":false,"width":1,"x":0,"y":0}})", {"main"}},
      {R"({"main":)" + good + R"(,"b":{"height":2,"maximized":0,"width":1,"x":0,"y":0}})", {"main"}},
      {R"({"main":)" + good + R"(,"b":{"height":2,"maximized":false,"width":1.5,"x":0,"y":0}})", {"main"}},
      {R"({"main":)" + good + R"(,"b":{"height":0,"maximized":false,"width":1,"x":0,"y":0}})", {"main"}},
      {R"({"main":)" + good + R"(,"b":{"height":2,"maximized":false,"width":1,"x":0}})", {"main"}},
      {R"({"main":)" + good + R"(,"b":{"height":2,"maximized":false,"width":4294967296,"x":0,"y":0}})", {"main"}},
      {R"({"main":)" + good + R"(,"b":[1]})", {"main"}},
      {R"({"main":)" + good + R"(,"b":{"height":2,"maximized":true,"width":1,"x":-5,"y":0,"extra":1}})", {"b", "main"}},
  };
  for (const Case& c : cases) {
    // The temporary stream closes at the end of the statement, so the text is on disk before it is
    // read.
    std::ofstream(path_, std::ios::trunc) << c.text;
    std::vector<std::string> labels;
    // The map iterates in label order, so the expected lists must be sorted: "b" before "main".
    for (const auto& [label, _] : read_window_states(path_)) labels.push_back(label);
    EXPECT_EQ(labels, c.windows) << c.text.substr(0, 120);
  }
}

TEST_F(WindowStateFile, ALinkIsReadThroughAndReplacedNotWrittenThrough) {
  const std::string target = dir_ + "/elsewhere.json";
  std::ofstream(target) << R"({"main":{"height":2,"maximized":false,"width":1,"x":0,"y":0}})";
  fs::create_symlink(target, path_);
  EXPECT_EQ(read_window_states(path_).size(), 1u);
  ASSERT_TRUE(write_window_states(path_, {{"main", {9, 9, 9, 9, false}}}, replace_whole).has_value());
  EXPECT_FALSE(fs::is_symlink(path_));
  EXPECT_EQ(read_window_states(path_), (WindowStates{{"main", {9, 9, 9, 9, false}}}));
  // The old target keeps its width 1 and height 2, which shows that the write did not go through
  // the link.
  EXPECT_EQ(read_window_states(target), (WindowStates{{"main", {1, 2, 0, 0, false}}}));

  // A link to a FIFO nobody writes, or to nothing: the defaults, without blocking.
  fs::remove(path_);
  // A plain blocking open of a FIFO for reading waits for a writer, so a regression here would
  // hang the test, not fail it.
  ASSERT_EQ(::mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
  fs::create_symlink(dir_ + "/fifo", path_);
  EXPECT_TRUE(read_window_states(path_).empty());
  fs::remove(path_);
  fs::create_symlink(dir_ + "/missing", path_);
  EXPECT_TRUE(read_window_states(path_).empty());
}

}  // namespace
}  // namespace scrivlane::platform
