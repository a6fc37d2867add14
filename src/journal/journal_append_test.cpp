/*
 * Checks journal appends against real files in a temporary folder, comparing the journal's exact
 * bytes after each append. The fixture derives the document, sidecar and journal paths from one
 * folder, and its helpers pass batches to append_journal_jsonl and turn a failure into text.
 * Planted files, folders and links provoke the refusals, while scoped fault plans stop a write
 * after a set number of bytes to exercise the cut back to the old length. The last journal error
 * is shared across tests, so it is emptied before each one.
 */
#include "journal/journal_append.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/time.h"
#include "journal/last_journal_error.h"
#include "platform/fault_plan.h"
#include "platform/testing/temp_dir.h"

namespace scrivlane::journal {
namespace {

using nlohmann::json;
using platform::testing::read_text;
using platform::testing::TempDir;

class JournalAppendTest : public ::testing::Test {
 protected:
  // Taking the error empties its slot; without this, a failure stored by an earlier test could be
  // mistaken for one of this test's own.
  void SetUp() override { (void)take_last_journal_error(); }

  // The document itself is never created: an append uses its path only to find the sidecar folder.
  std::string doc() const { return dir / "Book.md"; }
  std::string sidecar() const { return dir / "Book.rv"; }
  std::string journal() const { return dir / "Book.rv/journal.jsonl"; }

  base::Result<void> append(std::vector<json> events) { return append_journal_jsonl(doc(), events); }
  // The refusal's text, or "appended" when the append went through.
  std::string refusal(std::vector<json> events) {
    auto appended = append(std::move(events));
    return appended ? "appended" : appended.error().text();
  }

  // GoogleTest builds a new fixture for each test, so every test starts without a sidecar or
  // journal.
  TempDir dir;
};

constexpr char kA[] = "{\"ev\":\"a\"}\n";
// The members stand in byte order of their keys, "ev" before "node", although B below is built
// with "node" first.
constexpr char kB[] = "{\"ev\":\"b\",\"node\":\"中\"}\n";
const json A = json{{"ev", "a"}};
const json B = json{{"node", "中"}, {"ev", "b"}};

TEST_F(JournalAppendTest, AppendsWholeLinesAndCreatesTheSidecarOnFirstUse) {
  ASSERT_TRUE(append({}));
  EXPECT_FALSE(std::filesystem::exists(sidecar())) << "an empty list touches nothing";

  ASSERT_TRUE(append({A, B}));
  ASSERT_TRUE(append({A}));
  EXPECT_EQ(read_text(journal()), std::string(kA) + kB + kA);

  // A journal deleted while the document is open starts again with the next append's lines.
  std::filesystem::remove(journal());
  // Each append opens the journal by path again and creates it when missing, so no state from the
  // deleted file is needed.
  ASSERT_TRUE(append({B}));
  EXPECT_EQ(read_text(journal()), kB);
}

TEST_F(JournalAppendTest, RefusalsLeaveTheFileSystemAsItWas) {
  EXPECT_EQ(append_journal_jsonl("", std::vector<json>{A}).error().text(), "document has no parent directory");
  EXPECT_EQ(append_journal_jsonl("/", std::vector<json>{A}).error().text(), "document has no parent directory");

  dir.write("Book.rv", "not a folder");
  EXPECT_EQ(refusal({A}), "cannot create sidecar dir: File exists (os error 17)");

  // A sidecar folder that is a link is refused, not followed to where it points.
  std::filesystem::remove(sidecar());
  std::filesystem::create_directory(dir / "elsewhere");
  std::filesystem::create_directory_symlink(dir / "elsewhere", sidecar());
  EXPECT_EQ(refusal({A}), "cannot create sidecar dir: Too many levels of symbolic links (os error 40)");
  EXPECT_TRUE(std::filesystem::is_empty(dir / "elsewhere"));
}

TEST_F(JournalAppendTest, OnlyARegularFileAtTheJournalPathIsWritten) {
  std::filesystem::create_directory(sidecar());
  std::string outside = dir.write("outside.txt", "keep");

  struct Case {
    const char* what;
    std::function<void()> plant;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"link", [&] { std::filesystem::create_symlink(outside, journal()); },
       "cannot open journal: Too many levels of symbolic links (os error 40)"},
      {"dangling link", [&] { std::filesystem::create_symlink(dir / "nowhere", journal()); },
       "cannot open journal: Too many levels of symbolic links (os error 40)"},
      {"folder", [&] { std::filesystem::create_directory(journal()); },
       "cannot open journal: Is a directory (os error 21)"},
      {"fifo", [&] { ASSERT_EQ(::mkfifo(journal().c_str(), 0666), 0); }, "cannot open journal: not a regular file"},
      {"hard link", [&] { std::filesystem::create_hard_link(outside, journal()); },
       "cannot open journal: file has more than one link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.plant();
    // symlink_status looks at the link itself, not its target, so comparing the type before and
    // after shows that a planted link was not replaced by a regular file.
    auto kind = std::filesystem::symlink_status(journal()).type();
    EXPECT_EQ(append({A}).error().text(), c.error);
    EXPECT_EQ(std::filesystem::symlink_status(journal()).type(), kind);
    EXPECT_EQ(read_text(outside), "keep");
    // Creating the journal through the dangling link would have made this target appear.
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
    // Frees the path for the next case; removing a link or a second hard link leaves outside.txt
    // in place.
    std::filesystem::remove(journal());
  }
}

TEST_F(JournalAppendTest, AFailedWriteLeavesTheOldLengthAndARetryWritesEachLineOnce) {
  ASSERT_TRUE(append({A}));
  {
    platform::ScopedFaultPlan plan;
    // Part of the batch reaches the file before the write fails.
    plan.add({.op = platform::FileOp::Write, .path_part = "journal.jsonl", .after_bytes = 5});
    EXPECT_EQ(append({B, A}).error().text(), "journal write failed: Input/output error (os error 5)");
    EXPECT_EQ(read_text(journal()), kA);
  }
  // The fault plan went out of scope with the block, so this retry writes normally.
  ASSERT_TRUE(append({B, A}));
  EXPECT_EQ(read_text(journal()), std::string(kA) + kB + kA);

  {
    platform::ScopedFaultPlan plan;
    // Here the write stops making progress after 3 bytes instead of reporting an OS error; the
    // partial bytes must be cut back just the same.
    plan.add({.op = platform::FileOp::Write, .path_part = "journal.jsonl", .after_bytes = 3, .write_zero = true});
    EXPECT_EQ(append({B}).error().text(), "journal write failed: failed to write whole buffer");
  }
  EXPECT_EQ(read_text(journal()), std::string(kA) + kB + kA);
}

TEST_F(JournalAppendTest, AFailedWriteNeverCutsBytesAnotherWriterAppended) {
  ASSERT_TRUE(append({A}));
  const std::string foreign = "{\"ev\":\"elsewhere\"}\n";
  {
    platform::ScopedFaultPlan plan;
    // Another program appends its line just before our partial write lands after it.
    plan.add({.op = platform::FileOp::Write, .path_part = "journal.jsonl", .after_bytes = 5, .on_fire = [&] {
                std::ofstream(journal(), std::ios::app | std::ios::binary) << foreign;
              }});
    EXPECT_FALSE(append({B}));
  }
  EXPECT_EQ(read_text(journal()), std::string(kA) + foreign + std::string(kB).substr(0, 5));
}

TEST_F(JournalAppendTest, ATornLastLineIsEndedBeforeTheNewLines) {
  std::filesystem::create_directory(sidecar());
  dir.write("Book.rv/journal.jsonl", "{\"ev\":\"torn");
  ASSERT_TRUE(append({A, B}));
  EXPECT_EQ(read_text(journal()), std::string("{\"ev\":\"torn\n") + kA + kB);

  // A failed append after a torn line takes its line feed back with it.
  dir.write("Book.rv/journal.jsonl", "{\"ev\":\"torn");
  {
    platform::ScopedFaultPlan plan;
    // The first byte of this write is the line feed that ends the torn line. It alone lands,
    // making 12 bytes, and the cut returns the file to its 11.
    plan.add({.op = platform::FileOp::Write, .path_part = "journal.jsonl", .after_bytes = 1});
    EXPECT_FALSE(append({A}));
  }
  EXPECT_EQ(read_text(journal()), "{\"ev\":\"torn");
}

TEST_F(JournalAppendTest, BestEffortKeepsOnlyTheLastFailureUntilTaken) {
  std::vector<json> one{A};
  append_journal_best_effort("", one);
  dir.write("Other.rv", "file");
  append_journal_best_effort(dir / "Other.md", one);
  append_journal_best_effort(doc(), one);  // succeeds and leaves the slot alone
  // The second failure has replaced the first one's "document has no parent directory", and the
  // later success did not clear it.
  EXPECT_EQ(take_last_journal_error(), "cannot create sidecar dir: File exists (os error 17)");
  EXPECT_EQ(take_last_journal_error(), std::nullopt);
  EXPECT_EQ(read_text(journal()), kA);
}

// No sidecar exists at the start, so the threads also race to create the folder and the journal.
TEST_F(JournalAppendTest, ConcurrentAppendsNeverInterleave) {
  constexpr int kThreads = 4;
  constexpr int kAppends = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop changes it while earlier threads
    // run; the other captures outlive the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kAppends; ++i) {
        std::vector<json> batch{json{{"t", t}, {"i", i}, {"part", 0}}, json{{"t", t}, {"i", i}, {"part", 1}}};
        ASSERT_TRUE(append_journal_jsonl(doc(), batch));
      }
    });
  }
  for (auto& th : threads) th.join();
  std::string text = read_text(journal());
  std::vector<json> lines;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(json::parse(text.substr(start, nl - start)));
  }
  // After the loop, start is just past the last line feed, so equality means the file ends with a
  // complete line.
  EXPECT_EQ(start, text.size());
  ASSERT_EQ(lines.size(), size_t{kThreads * kAppends * 2});
  // Batches may land in any order across threads, but the two lines of one batch must be
  // neighbours: part 0, then part 1, with the same thread and iteration. The 4 threads with 50
  // appends of 2 lines give 400 lines.
  for (size_t k = 0; k < lines.size(); k += 2) {
    EXPECT_EQ(lines[k]["part"], 0);
    EXPECT_EQ(lines[k + 1]["part"], 1);
    EXPECT_EQ(lines[k]["t"], lines[k + 1]["t"]);
    EXPECT_EQ(lines[k]["i"], lines[k + 1]["i"]);
  }
}

}  // namespace
}  // namespace scrivlane::journal
