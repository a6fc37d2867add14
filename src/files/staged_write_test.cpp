/*
 * Runs staged writes in real temporary folders and checks what is left on disk: the target's
 * bytes, its permission bits and the names beside it. Faults come from a ScopedFaultPlan, which
 * acts only while it is in scope and whose call log also shows the order of the steps. Tests that
 * go through write_observed_file then ask the observation registry whether the bytes on disk count
 * as this process's own. One test predicts staging names from the process id and
 * staging_counter_value, so nothing else may draw from that counter while it runs.
 */
#include "files/staged_write.h"

#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "base/thread_pool.h"
#include "files/observation_registry.h"
#include "platform/fault_plan.h"
#include "platform/testing/temp_dir.h"

namespace scrivlane::files {
namespace {

using platform::FileOp;
using platform::ScopedFaultPlan;
using platform::testing::read_text;
using platform::testing::TempDir;

// The mask drops the file type and keeps the permission bits with set-id and sticky: a regular
// file's 0100600 comes back as 0600.
mode_t mode_of(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

mode_t current_umask() {
  // The umask can only be read by setting it, so it is zero for a moment. It belongs to the whole
  // process, so no other thread may create files between these two calls.
  mode_t old = ::umask(0);
  ::umask(old);
  return old;
}

TEST(StagedWrite, ReplacesTheTargetWhole) {
  TempDir dir;
  std::string target = dir.write("book.md", "old text");
  ASSERT_TRUE(write_observed_file(target, "new text"));
  EXPECT_EQ(read_text(target), "new text");
  // A single name shows that the staging file was renamed into place and not left beside the
  // target.
  EXPECT_EQ(dir.names(), std::vector<std::string>{"book.md"});
  // The written bytes are this process's own version now.
  EXPECT_TRUE(std::holds_alternative<OwnVersion>(*observe_external_version(target)));

  ASSERT_TRUE(write_file_staged(target, ""));  // zero bytes: the target becomes empty
  EXPECT_EQ(read_text(target), "");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"book.md"});
}

// A failure at any phase before the rename leaves the target as it was and no staging file.
TEST(StagedWrite, EachFailingPhaseLeavesTheTargetAndNoStagingFile) {
  // Pairs a fault with the phase name expected in the error text. A failed close is reported under
  // temp-file-fsync, since closing belongs to the flush step of fill. With after_bytes 3, the
  // write breaks off inside the 8 bytes of "new text", so a partly filled staging file has to be
  // removed.
  struct Case {
    const char* phase;
    platform::FaultRule rule;
  } cases[] = {
      {"temp-allocation", {.op = FileOp::Open, .path_part = ".tmp~"}},
      {"write", {.op = FileOp::Write}},
      {"write", {.op = FileOp::Write, .after_bytes = 3}},  // torn write of the staging file
      {"temp-file-fsync", {.op = FileOp::Fsync}},
      {"temp-file-fsync", {.op = FileOp::Close}},
      {"rename", {.op = FileOp::Rename}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string target = dir.write("book.md", "old text");
    {
      // The inner block ends the plan before the checks below, which need a working file system to
      // write the same bytes as another program would.
      ScopedFaultPlan faults;
      faults.add(c.rule);
      auto written = write_observed_file(target, "new text");
      ASSERT_FALSE(written) << c.phase;
      EXPECT_EQ(written.error().text(),
                "rv:write-failed " + target + " at " + c.phase + ": Input/output error (os error 5)");
    }
    EXPECT_EQ(read_text(target), "old text") << c.phase;
    EXPECT_EQ(dir.names(), std::vector<std::string>{"book.md"}) << c.phase;
    // The in-flight mark is gone: another program writing those bytes is a foreign change.
    dir.write("book.md", "new text");
    EXPECT_TRUE(std::holds_alternative<ExternalObservation>(*observe_external_version(target))) << c.phase;
  }
}

TEST(StagedWrite, PreRenameRefusalRemovesTheStagingFile) {
  TempDir dir;
  std::string target = dir.write("book.md", "old");
  std::string seen;
  StagedWriteOptions options;
  // The staging file is gone once the write returns, so its path has to be captured here, while
  // the check runs.
  options.pre_rename = [&](std::string_view staging) -> std::optional<base::OsError> {
    seen = std::string(staging);
    return base::OsError::from_message("scrivlane source witness changed");
  };
  // The outcome is taken straight from run_staged_write because the wrappers reduce a failure to
  // text, which does not carry the cleanup record.
  StagedWriteOutcome outcome = run_staged_write(target, "new", options);
  ASSERT_EQ(outcome.kind, StagedWriteOutcome::Kind::Failed);
  EXPECT_EQ(outcome.failure->phase, StagedWritePhase::PreRename);
  EXPECT_EQ(outcome.failure->cleanup.kind, StagingCleanupKind::Removed);
  EXPECT_EQ(write_failed_error(target, *outcome.failure).text(),
            "rv:write-failed " + target + " at pre-rename: scrivlane source witness changed");
  // The counter part of the name is left unchecked, as it depends on how many names were drawn
  // earlier in the process.
  EXPECT_TRUE(seen.starts_with(target + "." + std::to_string(::getpid()) + "."));
  EXPECT_TRUE(seen.ends_with(".tmp~"));
  EXPECT_EQ(read_text(target), "old");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"book.md"});
}

// A write on a pool thread, whose own collector would drop the warning, hands it back with its
// result; the caller passes it on to its collector.
TEST(StagedWrite, WarningOfAWriteOnAPoolThreadComesBackWithItsResult) {
  TempDir dir;
  std::string target = dir.write("book.md", "old");
  base::ThreadPool pool("write-pool", 1);
  // This collector belongs to the test's thread. The pool thread sees only the one that
  // collect_durability_warnings installs there.
  ScopedDurabilityWarnings caller;
  ScopedFaultPlan faults;
  // The fault is spent on the pool's write, so the "again" write further down flushes its folder
  // normally and raises nothing.
  faults.fail_once(FileOp::FsyncDir);
  auto task = pool.spawn_blocking(
      [&] { return collect_durability_warnings([&] { return write_file_staged(target, "new"); }); });
  auto done = task.wait();
  ASSERT_TRUE(done.has_value());
  EXPECT_TRUE(done->value.has_value());
  const std::string warning =
      target + " committed at rename but parent-directory-fsync failed: Input/output error (os error 5)";
  EXPECT_EQ(done->warnings, std::vector<std::string>{warning});
  EXPECT_TRUE(caller.warnings().empty());  // nothing crossed threads on its own
  // Moving the texts empties the task's result, which is why its warnings are compared before this
  // call.
  push_durability_warnings(std::move(done->warnings));
  EXPECT_EQ(caller.warnings(), std::vector<std::string>{warning});
  EXPECT_EQ(read_text(target), "new");

  // Work that raises nothing, and work without a value, hand back no warnings.
  auto quiet = collect_durability_warnings([&] { (void)write_file_staged(target, "again"); });
  EXPECT_TRUE(quiet.warnings.empty());
}

TEST(StagedWrite, FolderFlushFailureIsOneWarningAndSuccess) {
  TempDir dir;
  std::string target = dir.write("book.md", "old");
  ScopedDurabilityWarnings outer;
  {
    ScopedDurabilityWarnings collector;
    ScopedFaultPlan faults;
    // The rename has already succeeded when the folder flush fails, so the new bytes are in place
    // and the write still has to record them as this process's own.
    faults.fail(FileOp::FsyncDir);
    ASSERT_TRUE(write_observed_file(target, "new"));
    EXPECT_EQ(collector.warnings(),
              std::vector<std::string>{target + " committed at rename but parent-directory-fsync failed: "
                                                "Input/output error (os error 5)"});
  }
  EXPECT_TRUE(outer.warnings().empty());  // the inner collector took it; the outer is restored
  EXPECT_EQ(read_text(target), "new");
  EXPECT_TRUE(std::holds_alternative<OwnVersion>(*observe_external_version(target)));
}

TEST(StagedWrite, TargetsWithoutAFileName) {
  TempDir dir;
  // The folder "notes" is never made, so the third path also shows that the name is judged from
  // the text of the path, before any folder is opened.
  for (std::string target : {std::string("/"), std::string(""), dir / "notes/.."}) {
    auto written = write_file_staged(target, "x");
    ASSERT_FALSE(written) << target;
    EXPECT_EQ(written.error().text(),
              "rv:write-failed " + target + " at temp-allocation: write target has no file name");
  }
  EXPECT_TRUE(dir.names().empty());
  // A trailing separator does not hide the name.
  auto staging = create_staging_file(dir / "b.md/", dir.path());
  ASSERT_TRUE(staging);
  EXPECT_TRUE(staging->path.starts_with(dir / "b.md."));
}

TEST(StagedWrite, TakenStagingNamesAreSkippedUpTo128) {
  TempDir dir;
  std::string target = dir / "book.md";
  auto staging_name = [&](uint64_t n) {
    return target + "." + std::to_string(::getpid()) + "." + std::to_string(n) + ".tmp~";
  };
  // The counter reports the number last handed out, so the next name carries that plus one. If it
  // reads 5, name 6 is taken below and the staging file must get 7.
  uint64_t next = staging_counter_value() + 1;
  dir.write("book.md." + std::to_string(::getpid()) + "." + std::to_string(next) + ".tmp~", "");
  auto staging = create_staging_file(target, dir.path());
  ASSERT_TRUE(staging);
  EXPECT_EQ(staging->path, staging_name(next + 1));
  (void)staging->file.close();

  // The counter is read again because the creation above moved it. Continuing from 7, the names 8
  // to 135 are taken, which is exactly 128.
  next = staging_counter_value() + 1;
  for (uint64_t n = next; n < next + 128; ++n) {
    std::string name = staging_name(n);
    // dir.write takes a name relative to the folder, so the folder path and its separator are cut
    // off.
    dir.write(name.substr(dir.path().size() + 1), "");
  }
  auto refused = create_staging_file(target, dir.path());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "could not allocate a unique staging file");
  // Each refused name uses up a number. From 8, the last one tried is 8 + 127 = 135.
  EXPECT_EQ(staging_counter_value(), next + 127);  // 128 attempts, not 129
}

TEST(StagedWrite, ConcurrentWritersGetDistinctNames) {
  TempDir dir;
  std::string target = dir / "shared.json";
  constexpr int kThreads = 8, kEach = 40;
  // The outer vector has its full size before any thread starts and each thread appends only to
  // its own list, so no lock is needed.
  std::vector<std::vector<std::string>> paths(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The index is captured by value because the loop changes it while earlier threads still run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        auto staging = create_staging_file(target, dir.path());
        if (staging) paths[t].push_back(staging->path);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<std::string> distinct;
  for (const auto& list : paths) distinct.insert(list.begin(), list.end());
  // A duplicate name collapses in the set and a failed creation was never listed, so either one
  // leaves fewer than 8 * 40 = 320.
  EXPECT_EQ(distinct.size(), size_t{kThreads * kEach});
}

TEST(StagedWrite, TargetFolderFailsAtRename) {
  TempDir dir;
  std::string target = dir / "folder";
  ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
  // The file inside shows that the failed rename left the folder's contents alone. The folder
  // itself is refused by the rename, after the staging file has been filled.
  dir.write("folder/inside", "kept");
  auto written = write_file_staged(target, "x");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().text(), "rv:write-failed " + target + " at rename: Is a directory (os error 21)");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"folder"});
  EXPECT_EQ(read_text(dir / "folder/inside"), "kept");
}

TEST(StagedWrite, BareFileNameStagesAndFlushesInTheWorkingFolder) {
  TempDir dir;
  char old_cwd[4096];
  ASSERT_NE(::getcwd(old_cwd, sizeof old_cwd), nullptr);
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  ScopedFaultPlan faults;
  auto written = write_file_staged("book.md", "text");
  // The working folder belongs to the whole process, so it is restored before the write is
  // asserted: a failed ASSERT returns at once and would leave later tests in a folder about to be
  // deleted.
  ASSERT_EQ(::chdir(old_cwd), 0);
  ASSERT_TRUE(written);
  EXPECT_EQ(read_text(dir / "book.md"), "text");
  // The trailing dot makes this match the staging file's name and not the target's.
  EXPECT_EQ(faults.calls(FileOp::Open, "./book.md."), 1u);
  EXPECT_EQ(faults.calls(FileOp::FsyncDir), 1u);
  // The folder flush is the last call logged, so it came after the rename it makes durable.
  EXPECT_EQ(faults.log().back().path, ".");
}

// The staging file carries the replaced file's bits before any byte is written.
TEST(StagedWritePermissions, KeepsTheTargetsBitsOrTheNamedMode) {
  const mode_t umask_bits = current_umask();
  // One expected value serves both the staging file and the finished target. With a umask of 022 a
  // new file gets 0666 & ~022 = 0644, while the 0666 rows can pass only if the bits are set
  // explicitly. A 0444 target can still be replaced, since a rename needs write permission on the
  // folder and not on the file.
  struct Case {
    const char* name;
    std::optional<mode_t> target_bits;  // none: no file yet
    std::optional<mode_t> named;
    mode_t expected;
  } cases[] = {
      {"restricted manuscript", 0600, std::nullopt, 0600},
      {"bits wider than the umask", 0666, std::nullopt, 0666},
      {"read-only file", 0444, std::nullopt, 0444},
      {"named mode over a wider file", 0644, 0600, 0600},
      {"named mode over a narrower file", 0600, 0640, 0640},
      {"new file", std::nullopt, std::nullopt, mode_t(0666 & ~umask_bits)},
      {"new file with a named mode", std::nullopt, 0666, 0666},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string target = dir / "book.md";
    if (c.target_bits) {
      dir.write("book.md", "old");
      ASSERT_EQ(::chmod(target.c_str(), *c.target_bits), 0);
    }
    mode_t staged_bits = 0;
    StagedWriteOptions options;
    options.mode = c.named;
    options.pre_rename = [&](std::string_view staging) -> std::optional<base::OsError> {
      // This is the last moment at which the staging file can be examined under its own name,
      // after its bytes are written.
      staged_bits = mode_of(std::string(staging));
      return std::nullopt;
    };
    // The plan has no rules and serves only as a log. It starts after the chmod of the old target,
    // so that call cannot be mistaken for one made by the write.
    ScopedFaultPlan faults;
    ASSERT_TRUE(write_file_staged(target, "new", options)) << c.name;
    EXPECT_EQ(mode_of(target), c.expected) << c.name;
    EXPECT_EQ(staged_bits, c.expected) << c.name;
    // When bits are set, they are set before the first byte reaches the staging file.
    auto log = faults.log();
    auto chmod = std::find_if(log.begin(), log.end(), [](auto& call) { return call.op == FileOp::Chmod; });
    auto write = std::find_if(log.begin(), log.end(), [](auto& call) { return call.op == FileOp::Write; });
    // If no chmod was logged, its iterator is the end of the log and the comparison fails. A new
    // file without a named mode is exempt, because the umask can give it the right bits when it is
    // opened.
    if (c.target_bits || c.named) {
      EXPECT_LT(chmod - log.begin(), write - log.begin()) << c.name;
    }
  }
}

TEST(StagedWritePermissions, OwnerAndGroupKeptWherePermitted) {
  if (::geteuid() != 0) GTEST_SKIP() << "only a privileged process may give a file away";
  TempDir dir;
  std::string target = dir.write("book.md", "old");
  // Owner and group are numbers that need no account behind them. They differ from each other and
  // from root's 0, so swapped or dropped ids would show.
  ASSERT_EQ(::chown(target.c_str(), 1234, 5678), 0);
  ASSERT_TRUE(write_file_staged(target, "new"));
  struct stat st;
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 1234u);
  EXPECT_EQ(st.st_gid, 5678u);
}

TEST(StagedWritePermissions, BitsThatCannotBeSetFailAtTempAllocation) {
  TempDir dir;
  std::string target = dir.write("book.md", "old");
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  ScopedFaultPlan faults;
  // The target's own 0600 was set before the plan began. The staging file's bits are set while it
  // is being created, hence the temp-allocation phase in the error.
  faults.fail(FileOp::Chmod);
  auto written = write_file_staged(target, "new");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().text(),
            "rv:write-failed " + target + " at temp-allocation: Input/output error (os error 5)");
  // No byte may reach a staging file whose bits are not yet those of the restricted target.
  EXPECT_EQ(faults.calls(FileOp::Write), 0u);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"book.md"});
  EXPECT_EQ(read_text(target), "old");
}

TEST(StagedWrite, FailureRecordsWhatBecameOfTheStagingFile) {
  TempDir dir;
  std::string present = dir.write("stage.tmp~", "");
  EXPECT_EQ(staged_write_failure(StagedWritePhase::Write, base::OsError::from_errno(EIO), present).cleanup.kind,
            StagingCleanupKind::Removed);
  // The call above removed the file, so the same path is now missing, which is recorded apart from
  // a failed removal.
  EXPECT_EQ(staged_write_failure(StagedWritePhase::Write, base::OsError::from_errno(EIO), present).cleanup.kind,
            StagingCleanupKind::AlreadyGone);
  dir.write("stage.tmp~", "");
  ScopedFaultPlan faults;
  // EACCES for the removal and EIO for the write keep the two errors distinguishable: the cleanup
  // record must hold the first without replacing the second.
  faults.fail(FileOp::Unlink, "stage", EACCES);
  StagedWriteError failure = staged_write_failure(StagedWritePhase::Rename, base::OsError::from_errno(EIO), present);
  EXPECT_EQ(failure.cleanup.kind, StagingCleanupKind::RemovalFailed);
  EXPECT_EQ(failure.cleanup.removal_error->code, EACCES);
  EXPECT_EQ(failure.error.code, EIO);
}

TEST(StagedWrite, RecoveryStagingUsesItsOwnCounterAndTheParent) {
  TempDir dir;
  uint64_t before = staging_counter_value();
  auto staging = create_recovery_staging_file(dir / "bundle.json");
  ASSERT_TRUE(staging);
  EXPECT_TRUE(staging->path.starts_with(dir / "bundle.json."));
  // An unchanged value shows that the recovery name was not drawn from the ordinary staging
  // counter.
  EXPECT_EQ(staging_counter_value(), before);
}

}  // namespace
}  // namespace scrivlane::files
