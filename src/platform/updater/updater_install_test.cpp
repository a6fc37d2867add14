/*
 * Runs install_update_tree on real folders in a temporary directory and compares snapshots of the
 * whole tree. A refused or failed install must leave the old tree, a successful one exactly the
 * new tree, and the staging folder must be gone both ways. Beyond plain success and refusal, the
 * tests fail each file operation the install logs, leave remains in its staging folder, hold its
 * lock and kill it at random moments. Each fixture has its own directory, so no case sees what
 * another left.
 */
#include "platform/updater/updater_install.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "platform/fault_plan.h"
#include "platform/testing/temp_dir.h"
#include "platform/updater/testing/update_archive.h"

namespace scrivlane::platform {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveEntry;
using testing::make_tar_gz;
using testing::program_entries;
using testing::snapshot_tree;

// The version every install below expects; program_entries records it.
constexpr std::string_view kVersion = "0.17.0";

// An install folder "app" holding the old program, beside which the updater works.
struct InstallFixture {
  testing::TempDir dir;
  // Must stay declared after `dir`: members are initialized in declaration order and this one uses
  // the directory's path.
  std::string app = dir / "app";
  InstallFixture() {
    fs::create_directories(app + "/bin");
    dir.write("app/bin/scrivlane", "old program");
    dir.write("app/.scrivlane-install", "0.16.0\n");
    // The new archives hold no lib.txt, so this file shows whether an install replaced the tree or
    // merely wrote over it.
    dir.write("app/lib.txt", "old library");
  }
  // Only the install folder and the lock file beside it.
  std::vector<std::string> beside() const { return dir.names(); }
};

// The extra entries come after the program's own, so an extra "bin/scrivlane" is the second of
// that name and an extra link can point at a "bin" already unpacked.
std::vector<ArchiveEntry> with_program(std::vector<ArchiveEntry> extra) {
  auto entries = program_entries("new program");
  entries.insert(entries.end(), extra.begin(), extra.end());
  return entries;
}

TEST(UpdaterInstallTest, TheNewTreeReplacesTheOldWhole) {
  InstallFixture f;
  // The link share/doc/up sits two folders deep, so its "../../" climbs exactly to the tree's root
  // and its target is still inside. The hard link comes after the file it names.
  auto archive = make_tar_gz(with_program({
      ArchiveEntry::folder("share/doc"),
      ArchiveEntry::file("share/doc/readme", "hello", 04755),
      ArchiveEntry::file("implicit/folder/file", "made below folders the archive does not list"),
      ArchiveEntry::symlink("share/current", "doc/readme"),
      ArchiveEntry::symlink("share/doc/up", "../../bin/scrivlane"),
      ArchiveEntry::hardlink("share/again", "share/doc/readme"),
  }));
  auto installed = install_update_tree(archive, f.app, kVersion);
  ASSERT_TRUE(installed) << installed.error().text();

  EXPECT_EQ(testing::read_text(f.app + "/bin/scrivlane"), "new program");
  EXPECT_FALSE(fs::exists(f.app + "/lib.txt"));
  EXPECT_EQ(testing::read_text(f.app + "/share/current"), "hello");
  EXPECT_EQ(testing::read_text(f.app + "/share/doc/up"), "new program");
  EXPECT_EQ(testing::read_text(f.app + "/share/again"), "hello");
  EXPECT_EQ(testing::read_text(f.app + "/implicit/folder/file"), "made below folders the archive does not list");
  struct stat st {};
  ASSERT_EQ(::stat((f.app + "/share/doc/readme").c_str(), &st), 0);
  // The mask 07777 keeps the set-user-id, set-group-id and sticky bits in view: an unpacked mode
  // of 04755 would fail here, while a mask of 0777 would hide it.
  EXPECT_EQ(st.st_mode & 07777, 0755u) << "the set-user-id bit is cleared";
  ASSERT_EQ(::stat((f.app + "/bin/scrivlane").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // The lock file stays on purpose. If an install unlinked it, a process waiting on the old file
  // and one creating a new file could both hold "the" lock at once.
  EXPECT_EQ(f.beside(), (std::vector<std::string>{".app.update-lock", "app"})) << "no staging folder is left";
}

TEST(UpdaterInstallTest, RefusedArchivesLeaveTheInstallFolderAsItWas) {
  auto good = make_tar_gz(program_entries());
  struct Case {
    const char* name;
    std::string archive;
    const char* message;
  };
  // Each message is a fragment that the error must contain, so a case refused for another reason
  // fails. The version cases pin the exact byte comparison: of two line feeds only one is dropped,
  // which leaves "0.17.0" plus a line feed, and 300 bytes exceed the marker limit of 256. "through
  // a link" is refused although its link stays inside the tree.
  const Case cases[] = {
      {"truncated", good.substr(0, good.size() / 2), "the archive"},
      {"not an archive", "plain text", "the archive"},
      {"dot dot", make_tar_gz(with_program({ArchiveEntry::file("../x", "out")})), "\"..\""},
      {"dot dot inside", make_tar_gz(with_program({ArchiveEntry::file("bin/../../x", "out")})), "\"..\""},
      {"absolute", make_tar_gz(with_program({ArchiveEntry::file("/x", "out")})), "absolute"},
      {"link out", make_tar_gz(with_program({ArchiveEntry::symlink("out", "../x")})), "leads out"},
      {"link out later", make_tar_gz(with_program({ArchiveEntry::symlink("bin/out", "../bin/../../x")})), "leads out"},
      {"absolute link", make_tar_gz(with_program({ArchiveEntry::symlink("out", "/etc")})), "leads out"},
      {"through a link",
       make_tar_gz(with_program({ArchiveEntry::symlink("inner", "bin"), ArchiveEntry::file("inner/x", "y")})),
       "through a link"},
      {"hard link out", make_tar_gz(with_program({ArchiveEntry::hardlink("h", "../app/bin/scrivlane")})), "leads out"},
      {"fifo", make_tar_gz(with_program({ArchiveEntry::fifo("pipe")})), "not a file, folder or link"},
      {"a file twice", make_tar_gz(with_program({ArchiveEntry::file("bin/scrivlane", "again")})), "cannot write"},
      {"no program", make_tar_gz({ArchiveEntry::file(".scrivlane-install", "")}), "bin/scrivlane"},
      {"no marker", make_tar_gz({ArchiveEntry::file("bin/scrivlane", "p", 0755)}), ".scrivlane-install"},
      {"an older tree", make_tar_gz(program_entries("old program", "0.16.0")),
       "the archive's tree is version 0.16.0, not the announced 0.17.0"},
      {"a version that only starts alike", make_tar_gz(program_entries("p", "0.17.0.1")),
       "the archive's tree is version 0.17.0.1, not the announced 0.17.0"},
      {"two line feeds", make_tar_gz(program_entries("p", "0.17.0\n")), "is version 0.17.0\n, not"},
      {"an empty marker",
       make_tar_gz({ArchiveEntry::folder("bin"), ArchiveEntry::file("bin/scrivlane", "p", 0755),
                    ArchiveEntry::file(".scrivlane-install", "")}),
       "the archive's tree records no version, not the announced 0.17.0"},
      {"a marker too long for a version", make_tar_gz(program_entries("p", std::string(300, '7'))),
       ".scrivlane-install records no version"},
      {"program is a link",
       make_tar_gz({ArchiveEntry::file(".scrivlane-install", ""), ArchiveEntry::file("real", "p"),
                    ArchiveEntry::folder("bin"), ArchiveEntry::symlink("bin/scrivlane", "../real")}),
       "bin/scrivlane"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstallFixture f;
    auto before = snapshot_tree(f.app);
    auto refused = install_update_tree(c.archive, f.app, kVersion);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().text().find(c.message), std::string::npos) << refused.error().text();
    EXPECT_EQ(snapshot_tree(f.app), before);
    EXPECT_EQ(f.beside(), (std::vector<std::string>{".app.update-lock", "app"}));
    // The staging folder is a direct child of the temporary directory, so "../x" and "bin/../../x"
    // would both land at this path if an unpack let them out.
    EXPECT_FALSE(fs::exists(f.dir / "x"));
  }
}

// Each file operation of an install fails in turn: the install answers a failure and leaves the
// old tree, or answers success with the whole new one; no staging folder stays, and the next
// install succeeds.
TEST(UpdaterInstallTest, AFaultAtAnyStepLeavesTheOldTreeOrTheWholeNewOne) {
  const auto archive = make_tar_gz(with_program({
      ArchiveEntry::folder("share"),
      ArchiveEntry::file("share/a", "bytes of a"),
      ArchiveEntry::file("deep/er/b", std::string(70000, 'b')),
      ArchiveEntry::symlink("share/l", "a"),
      ArchiveEntry::hardlink("share/h", "share/a"),
  }));
  std::vector<FileCall> calls;
  std::map<std::string, std::string> new_tree;
  {
    // A first run without fault rules records the sequence of file calls and the tree a full
    // install yields; the loop below replays the install once for each recorded call.
    InstallFixture f;
    ScopedFaultPlan plan;
    ASSERT_TRUE(install_update_tree(archive, f.app, kVersion));
    calls = plan.log();
    new_tree = snapshot_tree(f.app);
  }
  std::set<FileOp> ops;
  std::map<FileOp, uint64_t> seen;
  for (const FileCall& call : calls) {
    ops.insert(call.op);
    // Counts the earlier calls of the same operation, which is what the rule has to skip: for the
    // third Open in the log nth is 2, so two Opens pass and the third fails.
    const uint64_t nth = seen[call.op]++;
    SCOPED_TRACE(fmt::format("{} #{} on {}", file_op_name(call.op), nth, call.path));
    InstallFixture f;
    const auto old_tree = snapshot_tree(f.app);
    base::Result<void> installed;
    {
      ScopedFaultPlan plan;
      plan.add(FaultRule{.op = call.op, .skip = nth, .times = 1});
      installed = install_update_tree(archive, f.app, kVersion);
      // The position of `call` in the recorded log must be the failed position in this run's log
      // too. This holds only while an install makes the same calls in the same order each time, so
      // an install with a varying order would fail here.
      EXPECT_EQ(plan.log().at(&call - calls.data()).failed, true) << "the fault hit another call";
    }
    // Either outcome is accepted, but the result has to match the tree on disk. When the flush
    // after the swap fails, the new tree is already in place, and the old one is back only because
    // the install exchanges the two again.
    EXPECT_EQ(snapshot_tree(f.app), installed ? new_tree : old_tree);
    EXPECT_FALSE(fs::exists(update_staging_folder(f.app)));
    ASSERT_TRUE(install_update_tree(archive, f.app, kVersion));
    EXPECT_EQ(snapshot_tree(f.app), new_tree);
  }
  // The loop above can only fail calls that were logged. An operation that stopped going through
  // the durable-file primitives would drop out of the test unnoticed without this list.
  for (FileOp op : {FileOp::Lock, FileOp::Open, FileOp::Mkdir, FileOp::Write, FileOp::Truncate, FileOp::Chmod,
                    FileOp::Link, FileOp::Stat, FileOp::Read, FileOp::Fsync, FileOp::FsyncDir, FileOp::Exchange}) {
    EXPECT_TRUE(ops.contains(op)) << file_op_name(op) << " is not reached by the seam";
  }
}

TEST(UpdaterInstallTest, WhatAKilledInstallLeftIsRemovedFirst) {
  InstallFixture f;
  // The leftover is a folder with contents, so an install that did not clear it first would find
  // the staging name taken.
  fs::create_directories(update_staging_folder(f.app) + "/half");
  f.dir.write(".app.update-staging/half/file", "left over");
  ASSERT_TRUE(install_update_tree(make_tar_gz(program_entries("new program")), f.app, kVersion));
  EXPECT_EQ(testing::read_text(f.app + "/bin/scrivlane"), "new program");
  EXPECT_FALSE(fs::exists(update_staging_folder(f.app)));
}

TEST(UpdaterInstallTest, InstallsWaitForTheLockHolder) {
  InstallFixture f;
  // An flock belongs to the open file description, so this lock blocks the installer's own open of
  // the same file even though both are in one process. O_CREAT is needed because no install has
  // made the file yet.
  int lock = ::open(update_lock_file(f.app).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  std::atomic<bool> done = false;
  std::thread installer([&] {
    EXPECT_TRUE(install_update_tree(make_tar_gz(program_entries("new program")), f.app, kVersion));
    done = true;
  });
  // Gives the installer time to reach the lock; an install that ignored it would normally be done
  // by then.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(done) << "an install ran while another held the lock";
  EXPECT_EQ(testing::read_text(f.app + "/bin/scrivlane"), "old program");
  ::flock(lock, LOCK_UN);
  ::close(lock);
  // Only after the join is the install known to be finished, so the new program is read after it.
  installer.join();
  EXPECT_EQ(testing::read_text(f.app + "/bin/scrivlane"), "new program");
}

// A child installs two trees in turn until it is killed at a random moment; the install folder is
// always one of the two whole trees, and the next install succeeds and leaves no staging folder.
TEST(UpdaterInstallTest, KilledAtRandomMomentsOneWholeTreeStays) {
  InstallFixture f;
  // Both trees have the same paths and file sizes and differ only in the bytes, so a mixture of
  // the two equals neither snapshot. The 40 files, from 4096 to 4135 bytes over four folders, give
  // the kill more steps to land between.
  auto tree = [](char which) {
    std::vector<ArchiveEntry> entries = program_entries(std::string("program ") + which);
    for (int i = 0; i < 40; ++i) {
      entries.push_back(ArchiveEntry::file(fmt::format("share/{}/file{}", i % 4, i), std::string(4096 + i, which)));
    }
    return entries;
  };
  const std::string archives[] = {make_tar_gz(tree('a')), make_tar_gz(tree('b'))};
  ASSERT_TRUE(install_update_tree(archives[0], f.app, kVersion));
  const auto tree_a = snapshot_tree(f.app);
  ASSERT_TRUE(install_update_tree(archives[1], f.app, kVersion));
  const auto tree_b = snapshot_tree(f.app);

  // A fixed seed repeats the same delays in every run, though where in an install each kill lands
  // still varies.
  std::mt19937 random(20);
  std::uniform_int_distribution<int> moment_us(0, 30000);
  for (int round = 0; round < 24; ++round) {
    SCOPED_TRACE(round);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (size_t i = 0;; ++i) {
        // _exit leaves the forked copy of the test program at once, without its exit handlers or
        // destructors, which would otherwise remove the temporary directory the parent still uses.
        // Code 3 marks a failed install.
        if (!install_update_tree(archives[i % 2], f.app, kVersion)) ::_exit(3);
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(moment_us(random)));
    // SIGKILL cannot be caught, so no cleanup code of the install runs. The kernel closes the
    // child's descriptors, which frees the install lock for the parent's install below.
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // kill also succeeds on a child that has exited but was not yet waited for, so only the status
    // tells a killed child from one whose install failed.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended on its own with " << status;

    auto now = snapshot_tree(f.app);
    EXPECT_TRUE(now == tree_a || now == tree_b);
    ASSERT_TRUE(install_update_tree(archives[round % 2], f.app, kVersion));
    EXPECT_EQ(snapshot_tree(f.app), round % 2 == 0 ? tree_a : tree_b);
    EXPECT_FALSE(fs::exists(update_staging_folder(f.app)));
  }
}

}  // namespace
}  // namespace scrivlane::platform
