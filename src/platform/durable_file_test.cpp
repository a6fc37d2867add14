/*
 * Runs the file wrappers on real files in a temporary folder and compares error codes, messages
 * and what is left on disk. A ScopedFaultPlan injects failures while it is in scope, so several
 * tests declare it only after their set-up, or in an inner block, to keep it away from the other
 * calls. Links, FIFOs and some files are made with plain system calls or streams. The FaultPlan
 * tests also pin down how rules are counted, skipped and used up.
 */
#include "platform/durable_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/fault_plan.h"
#include "platform/testing/temp_dir.h"

namespace scrivlane::platform {
namespace {

using testing::read_text;
using testing::TempDir;

// Close-on-exec is a flag of the descriptor, not of the open file, so it is read with F_GETFD and
// not with F_GETFL.
bool cloexec(const File& file) { return (::fcntl(file.fd(), F_GETFD) & FD_CLOEXEC) != 0; }

TEST(DurableFile, EveryDescriptorIsCloseOnExec) {
  TempDir dir;
  auto created = create_exclusive(dir / "a", 0644);
  ASSERT_TRUE(created);
  EXPECT_TRUE(cloexec(*created));
  auto opened = open_file(dir / "a", O_RDONLY);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(cloexec(*opened));
  auto folder = open_folder(dir.path());
  ASSERT_TRUE(folder);
  EXPECT_TRUE(cloexec(*folder));
  // Covers the openat route, together with the fcntl step that rewrites the status flags
  // afterwards.
  auto at = open_regular_file_at(*folder, "a", O_RDONLY);
  ASSERT_TRUE(at);
  EXPECT_TRUE(cloexec(*at));
  // The File carries the folder's path joined with the name, although only the name was passed.
  EXPECT_EQ(at->path(), dir / "a");
  EXPECT_EQ(create_exclusive(dir / "a", 0644).error().code, EEXIST);
}

TEST(FaultPlan, FailsChosenCallsAndRecordsThem) {
  TempDir dir;
  ScopedFaultPlan faults;
  // The second write to "log" fails; writes elsewhere are untouched.
  faults.add({.op = FileOp::Write, .path_part = "log", .error = ENOSPC, .skip = 1, .times = 1});
  auto log = open_file(dir / "log", O_WRONLY | O_CREAT, 0644);
  auto other = open_file(dir / "other", O_WRONLY | O_CREAT, 0644);
  ASSERT_TRUE(log && other);
  // This first matching write is let through and uses up the skip of 1.
  EXPECT_TRUE(write_all(*log, "one"));
  EXPECT_TRUE(write_all(*other, "x"));
  // The rule leaves no allowance here, so no byte of "two" reaches the file, as the content check
  // below confirms.
  EXPECT_EQ(write_all(*log, "two").error().text(), "No space left on device (os error 28)");
  EXPECT_TRUE(write_all(*log, "three"));  // the rule is spent
  EXPECT_EQ(read_text(dir / "log"), "onethree");
  // Failed calls are counted as well: "one", "two" and "three".
  EXPECT_EQ(faults.calls(FileOp::Write, "log"), 3u);
  EXPECT_EQ(faults.calls(FileOp::Open), 2u);
  auto calls = faults.log();
  // Two opens and four writes, in the order they were made. Index 4 is therefore the third write,
  // the failed "two".
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[4].op, FileOp::Write);
  EXPECT_TRUE(calls[4].failed);
}

TEST(FaultPlan, FailAfterBytesLeavesTheAllowedPrefix) {
  TempDir dir;
  ScopedFaultPlan faults;
  // The first write takes 6 of the 7 bytes, so 1 is left for the second and only its "l" arrives.
  // The rule names no error, and EIO is what comes out.
  faults.add({.op = FileOp::Write, .after_bytes = 7});
  auto file = open_file(dir / "journal", O_WRONLY | O_CREAT | O_APPEND, 0644);
  ASSERT_TRUE(file);
  EXPECT_TRUE(write_all(*file, "line1\n"));
  EXPECT_EQ(write_all(*file, "line2\n").error().code, EIO);
  EXPECT_EQ(read_text(dir / "journal"), "line1\nl");
  EXPECT_FALSE(write_all(*file, "x"));  // the budget stays spent
}

TEST(FaultPlan, ARuleWithoutAnErrorOnlyRunsItsHook) {
  TempDir dir;
  std::string path = dir.write("f", "content");
  ScopedFaultPlan faults;
  int fired = 0;
  // With error 0 the call goes ahead after the hook has run. The limit of one firing is why the
  // second read leaves the counter at 1.
  faults.add({.op = FileOp::Open, .path_part = "f", .error = 0, .times = 1, .on_fire = [&] { ++fired; }});
  EXPECT_EQ(read_file(path), "content");
  EXPECT_EQ(read_file(path), "content");
  EXPECT_EQ(fired, 1);
  auto calls = faults.log();
  ASSERT_FALSE(calls.empty());
  // The first logged call is the open made by read_file; a rule that only ran its hook does not
  // mark it as failed.
  EXPECT_FALSE(calls[0].failed);
}

TEST(FaultPlan, WriteZeroAndReadFaults) {
  TempDir dir;
  std::string path = dir.write("f", "content");
  {
    ScopedFaultPlan faults;
    // Simulates a write that reports 0 bytes, which write_all turns into a message instead of a
    // system error code.
    faults.add({.op = FileOp::Write, .write_zero = true});
    auto file = open_file(path, O_WRONLY);
    ASSERT_TRUE(file);
    EXPECT_EQ(write_all(*file, "abc").error().text(), "failed to write whole buffer");
    faults.fail(FileOp::Read, "f", EACCES);
    // The open and the stat still succeed; the error comes from the first read and is handed up
    // unchanged.
    EXPECT_EQ(read_file(path).error().code, EACCES);
  }
  EXPECT_EQ(read_file(path), "content");  // the plan ended with its scope
}

TEST(RegularFile, RefusesLinksFifosFoldersAndSharedInodes) {
  TempDir dir;
  std::string plain = dir.write("plain", "keep");
  ASSERT_EQ(::symlink(plain.c_str(), (dir / "link").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  std::string shared = dir.write("shared", "elsewhere");
  // Raises the link count of the file to 2, under both names.
  ASSERT_EQ(::link(shared.c_str(), (dir / "shared2").c_str()), 0);

  EXPECT_EQ(open_regular_file(dir / "link", O_RDONLY).error().code, ELOOP);
  // Opening a FIFO must not block waiting for a writer.
  EXPECT_EQ(open_regular_file(dir / "fifo", O_RDONLY).error().text(), "not a regular file");
  // Here the open itself fails: a FIFO opened for writing without blocking and without a reader
  // gives ENXIO, so the check for a regular file is not reached.
  EXPECT_EQ(open_regular_file(dir / "fifo", O_WRONLY).error().code, ENXIO);
  // A folder can be opened read-only, so it is the stat afterwards that refuses it.
  EXPECT_EQ(open_regular_file(dir.path(), O_RDONLY).error().text(), "not a regular file");
  // O_TRUNC is passed on purpose: had it gone to the open call, the shared content would be lost
  // before the link count was looked at.
  EXPECT_EQ(open_regular_file(dir / "shared2", O_WRONLY | O_TRUNC).error().text(), "file has more than one link");
  EXPECT_EQ(read_text(shared), "elsewhere");                   // not truncated by the refused open
  EXPECT_EQ(read_regular_file(dir / "shared2"), "elsewhere");  // reading is fine

  auto truncated = open_regular_file(plain, O_WRONLY | O_TRUNC);
  ASSERT_TRUE(truncated);
  // The non-blocking flag used for the open must be gone from the descriptor that is handed out.
  EXPECT_EQ(::fcntl(truncated->fd(), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(read_text(plain), "");
  auto created = open_regular_file(dir / "new", O_WRONLY | O_CREAT | O_EXCL, 0600);
  EXPECT_TRUE(created);
}

// A whole-file read follows links but answers at once for anything that is not a regular file:
// a FIFO without a writer would block the open, and /dev/zero would be read without end.
TEST(ReadFile, ReadsRegularFilesOnlyAndNeverBlocks) {
  TempDir dir;
  std::string plain = dir.write("plain", "text");
  ASSERT_EQ(::symlink(plain.c_str(), (dir / "to-plain").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  // The open follows this link and the next one, so the check must judge what a link leads to and
  // not the link itself.
  ASSERT_EQ(::symlink((dir / "fifo").c_str(), (dir / "to-fifo").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/zero", (dir / "to-zero").c_str()), 0);
  ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0755), 0);

  EXPECT_EQ(read_file(plain), "text");
  EXPECT_EQ(read_file(dir / "to-plain"), "text");
  struct Case {
    const char* name;
    const char* text;
  } cases[] = {
      {"fifo", "Invalid argument (os error 22)"},
      {"to-fifo", "Invalid argument (os error 22)"},
      {"to-zero", "Invalid argument (os error 22)"},
      {"folder", "Is a directory (os error 21)"},
      {"missing", "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    auto read = read_file(dir / c.name);
    ASSERT_FALSE(read.has_value()) << c.name;
    EXPECT_EQ(read.error().text(), c.text) << c.name;
    // file_equals opens the file in the same way as read_file, so each case must fail with the
    // same text and not answer false.
    auto compared = file_equals(dir / c.name, "");
    ASSERT_FALSE(compared.has_value()) << c.name;
    EXPECT_EQ(compared.error().text(), c.text) << c.name;
  }

  // The comparison reads in pieces: a file longer than one piece, differing only in its last byte.
  std::string big(200 * 1024, 'x');
  std::string path = dir.write("big", big);
  EXPECT_EQ(file_equals(path, big), true);
  EXPECT_EQ(file_equals(dir / "to-plain", "text"), true);
  // The shorter, longer and empty strings are ruled out by size alone. The one ending in "y" has
  // the right size of 204800 bytes, so three pieces of 65536 match and the difference shows only
  // at the end of the last 8192.
  for (std::string other : {big.substr(1), big + "x", big.substr(0, big.size() - 1) + "y", std::string()}) {
    EXPECT_EQ(file_equals(path, other), false) << other.size();
  }
}

TEST(DurableFile, CreateFoldersMakesParents) {
  TempDir dir;
  EXPECT_TRUE(create_folders(dir / "a/b/c"));
  EXPECT_TRUE(stat_path(dir / "a/b/c")->is_dir());
  EXPECT_TRUE(create_folders(dir / "a/b/c"));  // already there
  dir.write("file", "");
  EXPECT_EQ(create_folders(dir / "file").error().code, EEXIST);
  // A file in the middle of the path gives ENOTDIR, which does not start the climb to the parents.
  EXPECT_EQ(create_folders(dir / "file/sub").error().code, ENOTDIR);
  ScopedFaultPlan faults;
  faults.fail(FileOp::Mkdir, "/x/y");
  // An error other than ENOENT is returned as it is, whichever step of the climb meets it.
  EXPECT_EQ(create_folders(dir / "x/y/z").error().code, EIO);
}

TEST(DurableFile, SyncRenameAndList) {
  TempDir dir;
  auto file = create_exclusive(dir / "stage", 0644);
  ASSERT_TRUE(file);
  EXPECT_TRUE(write_all(*file, "bytes"));
  // The usual order for replacing a file durably: flush the content, then rename, then flush the
  // folder that holds the name. Renaming first could leave the final name on unflushed bytes after
  // a crash.
  EXPECT_TRUE(sync_and_close(std::move(*file)));
  EXPECT_TRUE(rename_path(dir / "stage", dir / "final"));
  EXPECT_TRUE(sync_folder(dir.path()));
  // Shows that the rename left one name behind and that "." and ".." are left out.
  EXPECT_EQ(list_folder(dir.path()), std::vector<std::string>{"final"});
  EXPECT_EQ(read_file(dir / "final"), "bytes");
  EXPECT_EQ(unlink_path(dir / "stage").error().code, ENOENT);
  ScopedFaultPlan faults;
  faults.fail(FileOp::FsyncDir);
  EXPECT_EQ(sync_folder(dir.path()).error().code, EIO);
}

TEST(DurableFile, UnlinkAtRemovesOneNameOfTheOpenFolder) {
  TempDir dir;
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the test goes on.
  std::ofstream(dir / "file") << "x";
  ASSERT_TRUE(create_folder(dir / "sub"));
  auto folder = open_file(dir.path(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  ASSERT_TRUE(folder);
  EXPECT_EQ(unlink_at(*folder, "sub").error().code, EISDIR);
  {
    ScopedFaultPlan faults;
    // The rule gives the full path while the call below gives only a name, so it fires only if the
    // seam sees the joined path.
    faults.fail_once(FileOp::Unlink, dir / "file");
    EXPECT_EQ(unlink_at(*folder, "file").error().code, EIO);
  }
  // The injected failure left the file in place, so the real removal still has something to
  // remove.
  EXPECT_TRUE(unlink_at(*folder, "file"));
  EXPECT_EQ(list_folder(dir.path()), std::vector<std::string>{"sub"});
}

// A whole-file copy from the same file system (copy_file_range) and from tmpfs (another file
// system, where the kernel may refuse copy_file_range and sendfile takes over), from a source
// opened part-way through, of an empty file, and a copy failed through the seam.
TEST(DurableFile, CopyFileContentsCopiesTheRestOfTheSource) {
  TempDir dir;
  // 3145745 bytes: the odd 17 at the end keep the size off any block boundary.
  std::string bytes(3 * 1024 * 1024 + 17, '\0');
  // The values repeat every 251 bytes, which does not divide any power of two, so a block copied
  // to the wrong place would not match. Index 2, for example, gives 262 % 251 = 11.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 % 251);
  // The process id keeps test runs that happen at the same time out of each other's folder.
  const std::string shm_folder = "/dev/shm/scrivlane-copy-" + std::to_string(::getpid());
  ASSERT_TRUE(create_folders(shm_folder));
  const struct {
    std::string source;
    std::string content;
    uint64_t skip;
  } cases[] = {
      {dir.write("same", bytes), bytes, 0},
      {shm_folder + "/other", bytes, 0},
      {dir.write("tail", "head-tail"), "head-tail", 5},
      {dir.write("empty", ""), "", 0},
  };
  // This source lies outside the temporary folder, so it is written here once its path is known.
  // The others were created while the array was built.
  std::ofstream(cases[1].source, std::ios::binary) << bytes;
  for (const auto& c : cases) {
    auto from = open_file(c.source, O_RDONLY);
    ASSERT_TRUE(from) << c.source;
    ASSERT_TRUE(seek_file(*from, c.skip));
    // Creation is exclusive, so each round depends on the removal of the copy at the end of the
    // round before.
    auto to = create_exclusive(dir / "copy", 0644);
    ASSERT_TRUE(to);
    auto copied = copy_file_contents(*from, *to);
    ASSERT_TRUE(copied) << c.source << ": " << copied.error().text();
    // Only the part after the seek counts: "head-tail" has 9 bytes, 5 are skipped, and the 4 bytes
    // of "tail" are copied.
    EXPECT_EQ(*copied, c.content.size() - c.skip) << c.source;
    EXPECT_EQ(read_text(dir / "copy"), c.content.substr(c.skip)) << c.source;
    ASSERT_TRUE(unlink_path(dir / "copy"));
  }
  (void)unlink_path(shm_folder + "/other");
  (void)remove_folder(shm_folder);

  ScopedFaultPlan faults;
  faults.fail(FileOp::Copy, "copy", ENOSPC);
  auto from = open_file(dir / "same", O_RDONLY);
  auto to = create_exclusive(dir / "copy", 0644);
  ASSERT_TRUE(from && to);
  EXPECT_EQ(copy_file_contents(*from, *to).error().code, ENOSPC);
  // ENOSPC must end the copy at once. A second call would mean that it was mistaken for a refusal
  // and sendfile was tried.
  EXPECT_EQ(faults.calls(FileOp::Copy, dir / "copy"), 1u);
}

// Renames and removals through a folder's descriptor act in that folder even when its path has
// become a link to another one, never follow a link at the name, and pass the seam.
TEST(DurableFile, RenameAndUnlinkAtWorkThroughTheOpenFolder) {
  TempDir dir;
  ASSERT_TRUE(create_folder(dir / "real"));
  ASSERT_TRUE(create_folder(dir / "elsewhere"));
  dir.write("real/a", "A");
  dir.write("elsewhere/target", "kept");
  auto folder = open_folder(dir / "real");
  ASSERT_TRUE(folder);
  // The folder moves while it is open, and its old path then becomes a link to another folder. A
  // call that resolved the path again would now act in "elsewhere".
  ASSERT_TRUE(rename_path(dir / "real", dir / "moved"));
  ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (dir / "real").c_str()), 0);
  ASSERT_TRUE(rename_at(*folder, "a", *folder, "b"));
  EXPECT_EQ(read_text(dir / "moved/b"), "A");
  ASSERT_EQ(::symlink((dir / "elsewhere/target").c_str(), (dir / "moved/link").c_str()), 0);
  // Removes the link itself; the content check on its target below proves that it was not
  // followed.
  ASSERT_TRUE(unlink_at(*folder, "link"));
  ASSERT_TRUE(unlink_at(*folder, "b"));
  EXPECT_EQ(list_folder(dir / "moved"), std::vector<std::string>{});
  EXPECT_EQ(read_text(dir / "elsewhere/target"), "kept");
  EXPECT_EQ(unlink_at(*folder, "b").error().code, ENOENT);

  ScopedFaultPlan faults;
  // The rules use the old name "real", because the File keeps the path it was opened with even
  // though the folder is now called "moved".
  faults.fail(FileOp::Rename, "/real/to").fail(FileOp::Unlink, "/real/gone");
  // Neither name exists, so the kernel would answer ENOENT. EIO shows that the seam is asked
  // first, and here it is the destination that matches.
  EXPECT_EQ(rename_at(*folder, "from", *folder, "to").error().code, EIO);
  EXPECT_EQ(unlink_at(*folder, "gone").error().code, EIO);
}

}  // namespace
}  // namespace scrivlane::platform
