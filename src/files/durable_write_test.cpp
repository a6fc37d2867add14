#include "files/durable_write.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/fault_plan.h"
#include "platform/testing/temp_dir.h"

namespace scrivlane::files {
namespace {

using platform::FileOp;
using platform::ScopedFaultPlan;
using platform::testing::read_text;
using platform::testing::TempDir;

mode_t mode_of(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

mode_t current_umask() {
  mode_t old = ::umask(0);
  ::umask(old);
  return old;
}

TEST(DurableWrite, CreatesAndReplacesKeepingTheTargetsBits) {
  TempDir dir;
  std::string target = dir / "a.json";
  std::string staging = dir / "a.json.tmp~";
  ASSERT_TRUE(write_file_durably(target, staging, "{}"));
  EXPECT_EQ(read_text(target), "{}");
  EXPECT_EQ(mode_of(target), 0666 & ~current_umask());
  EXPECT_EQ(dir.names(), std::vector<std::string>{"a.json"});

  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  dir.write("a.json.tmp~", "a stale staging file, longer than the new bytes");
  ASSERT_TRUE(write_file_durably(target, staging, "new"));
  EXPECT_EQ(read_text(target), "new");  // the stale staging file was truncated
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"a.json"});
}

// Whatever else stands at the staging path is refused without being followed, written, or
// waited on; the target and every other file stay as they were.
TEST(DurableWrite, RefusesPlantedLinksAndFifosAtTheStagingPath) {
  TempDir dir;
  std::string target = dir.write("a.json", "old");
  std::string staging = dir / "a.json.tmp~";
  std::string elsewhere = dir.write("elsewhere.txt", "keep me");

  ASSERT_EQ(::symlink(elsewhere.c_str(), staging.c_str()), 0);
  auto r = write_file_durably(target, staging, "new");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ELOOP)) << r.error().text();
  ASSERT_EQ(::unlink(staging.c_str()), 0);

  ASSERT_EQ(::link(elsewhere.c_str(), staging.c_str()), 0);
  r = write_file_durably(target, staging, "new");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "file has more than one link");
  ASSERT_EQ(::unlink(staging.c_str()), 0);

  ASSERT_EQ(::mkfifo(staging.c_str(), 0600), 0);
  r = write_file_durably(target, staging, "new");  // returns at once: nobody reads the FIFO
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ENXIO)) << r.error().text();

  EXPECT_EQ(read_text(target), "old");
  EXPECT_EQ(read_text(elsewhere), "keep me");
}

// A failure at any step leaves the target's content and hands the staging file back to the
// caller; a failing folder flush after the rename does not fail the write.
TEST(DurableWrite, FailuresKeepTheTargetAndLeaveTheStagingFile) {
  struct Case {
    platform::FaultRule rule;
    const char* text;
  } cases[] = {
      {{.op = FileOp::Open, .path_part = ".tmp~", .error = EACCES}, "Permission denied (os error 13)"},
      {{.op = FileOp::Chmod}, "Input/output error (os error 5)"},
      {{.op = FileOp::Write, .write_zero = true}, "failed to write whole buffer"},
      {{.op = FileOp::Write, .after_bytes = 2}, "Input/output error (os error 5)"},
      {{.op = FileOp::Fsync}, "Input/output error (os error 5)"},
      {{.op = FileOp::Close}, "Input/output error (os error 5)"},
      {{.op = FileOp::Rename, .error = EXDEV}, "Invalid cross-device link (os error 18)"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string target = dir.write("a.json", "old");
    std::string staging = dir / "a.json.tmp~";
    {
      ScopedFaultPlan plan;
      plan.add(c.rule);
      auto r = write_file_durably(target, staging, "new bytes");
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().text(), c.text);
    }
    EXPECT_EQ(read_text(target), "old") << c.text;
  }

  TempDir dir;
  ScopedFaultPlan plan;
  plan.fail(FileOp::FsyncDir);
  ASSERT_TRUE(write_file_durably(dir / "a.json", dir / "a.json.tmp~", "new"));
  EXPECT_EQ(read_text(dir / "a.json"), "new");
}

}  // namespace
}  // namespace scrivlane::files
