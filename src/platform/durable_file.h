// Durable-file primitives: thin wrappers over the POSIX calls that file writers need, each
// reporting failure as a value (base::OsError) and each passing through the fault seam of
// fault_plan.h first, so that tests can make any step fail.
//
// Every descriptor is opened close-on-exec. Calls interrupted by a signal (EINTR) are repeated.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/os_error.h"

namespace scrivlane::platform {

using base::OsResult;

// An open descriptor and the path it was opened with (used in fault matching and messages).
// Closes the descriptor when destroyed; move-only.
class File {
 public:
  File() = default;
  File(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  bool is_open() const { return fd_ >= 0; }

  // Closes the descriptor and reports the result of close(2). Closing a closed File succeeds.
  OsResult<void> close();

  // Gives up the descriptor without closing it (for a new owner such as fdopendir); the File is
  // closed afterwards.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
  std::string path_;
};

// What stat(2) tells of a file.
struct FileInfo {
  mode_t mode = 0;  // type and permission bits
  uid_t uid = 0;
  gid_t gid = 0;
  uint64_t size = 0;
  uint64_t nlink = 0;
  uint64_t dev = 0;
  uint64_t ino = 0;
  int64_t mtime_ns = 0;

  bool is_regular() const { return S_ISREG(mode); }
  bool is_dir() const { return S_ISDIR(mode); }
  bool is_symlink() const { return S_ISLNK(mode); }
  mode_t permissions() const { return mode & 07777; }
};

// open(2) with O_CLOEXEC added to `flags`.
OsResult<File> open_file(std::string_view path, int flags, mode_t mode = 0);
// openat(2) relative to the open folder `dir`, with O_CLOEXEC added.
OsResult<File> open_file_at(const File& dir, std::string_view name, int flags, mode_t mode = 0);
// Opens a new file for writing only; fails with EEXIST when anything exists at `path` (a
// dangling symbolic link included). The permission bits are `mode` less the process umask.
OsResult<File> create_exclusive(std::string_view path, mode_t mode);
// Opens a folder for reading, for openat and for flushing.
OsResult<File> open_folder(std::string_view path);

// Writes all of `bytes` from the current position, in pieces of at most 2,147,483,647 bytes.
// A write reporting 0 bytes fails with the message "failed to write whole buffer".
// `written`, when given, receives the number of bytes that reached the file, also on failure.
OsResult<void> write_all(File& file, std::string_view bytes, size_t* written = nullptr);
// Reads from the current position to the end of the file.
OsResult<std::string> read_all(File& file);
// Reads at most `size` bytes into `buffer`; 0 means end of file.
OsResult<size_t> read_some(File& file, char* buffer, size_t size);
// lseek(2) to `offset` bytes from the start of the file.
OsResult<void> seek_file(File& file, uint64_t offset);
// Opens, reads the whole file and closes it: the way the core reads a file whole (the document,
// record files, lists). A symbolic link is followed. The open never blocks, and only a regular
// file is read: a folder fails with EISDIR ("Is a directory (os error 21)"), anything else that
// is not a regular file (a FIFO, a device, a socket) with EINVAL ("Invalid argument (os error
// 22)"), as read(2) reports for an object unsuitable for reading; nothing is read from either.
OsResult<std::string> read_file(std::string_view path);
// Opens `path` as read_file does (failing as it does) and answers whether the file holds exactly
// `expected`: a file of another size is not read at all, and one of the same size is compared in
// pieces, without a copy of the whole file.
OsResult<bool> file_equals(std::string_view path, std::string_view expected);

// fsync(2), repeated while interrupted. The file stays open.
OsResult<void> sync_file(File& file);
// fsync(2) then close(2) of `file`, which is closed in every case; the first error is reported.
OsResult<void> sync_and_close(File file);
// Opens the folder read-only, flushes it and closes it: makes a rename or creation in it durable.
OsResult<void> sync_folder(std::string_view path);

// rename(2): replaces `to` atomically when both lie in one file system.
OsResult<void> rename_path(std::string_view from, std::string_view to);
// unlink(2) of a file (or link); a folder fails.
OsResult<void> unlink_path(std::string_view path);
// rmdir(2) of an empty folder.
OsResult<void> remove_folder(std::string_view path);
// mkdir(2) of one folder; fails with EEXIST when something is already there.
OsResult<void> create_folder(std::string_view path, mode_t mode = 0777);
// Creates `path` and every missing parent (mkdir -p); an existing folder is success, an existing
// non-folder fails with EEXIST.
OsResult<void> create_folders(std::string_view path, mode_t mode = 0777);
// The names in a folder, "." and ".." left out, in no particular order.
OsResult<std::vector<std::string>> list_folder(std::string_view path);

OsResult<FileInfo> stat_path(std::string_view path);   // follows symbolic links
OsResult<FileInfo> lstat_path(std::string_view path);  // does not follow the last component
OsResult<FileInfo> stat_file(const File& file);

// fchmod(2): sets the permission bits exactly (the umask plays no part).
OsResult<void> set_permissions(File& file, mode_t mode);
// fchown(2).
OsResult<void> set_owner(File& file, uid_t uid, gid_t gid);
// ftruncate(2).
OsResult<void> truncate_file(File& file, uint64_t size);

// Work relative to an open folder `dir` (the updater's trees, reached through folders only). The
// path a fault rule matches is the folder's path joined with the name.
//
// mkdirat(2) of one folder; fails with EEXIST when something is already there.
OsResult<void> create_folder_at(const File& dir, std::string_view name, mode_t mode);
// fstatat(2) without following a symbolic link at `name`.
OsResult<FileInfo> lstat_at(const File& dir, std::string_view name);
// symlinkat(2): makes `name` a symbolic link to `target`.
OsResult<void> symlink_at(std::string_view target, const File& dir, std::string_view name);
// linkat(2): makes `name` another link of `from_name` in `from_dir` (a link there not followed).
OsResult<void> hard_link_at(const File& from_dir, std::string_view from_name, const File& dir, std::string_view name);
// renameat2(2) with RENAME_EXCHANGE: `first` and `second` swap places in one step; both must exist.
OsResult<void> exchange_at(const File& dir, std::string_view first, std::string_view second);

// unlinkat(2) of the file (or link) `name` in the open folder `dir`; a folder fails. Removing by
// the last name through a folder opened without following links means no link on the way can
// lead the removal elsewhere.
OsResult<void> unlink_at(const File& dir, std::string_view name);

// fsync(2) of an open folder, repeated while interrupted: makes a change in it durable.
OsResult<void> sync_open_folder(File& dir);
// Writes all of `bytes` at `offset` (pwrite(2)), as write_all does from the current position.
OsResult<void> write_all_at(File& file, std::string_view bytes, uint64_t offset);
// flock(2) with LOCK_EX: waits until no other open file description holds a lock on the file.
OsResult<void> lock_exclusive(File& file);

// realpath(3): the absolute path with every symbolic link, "." and ".." resolved; the file must
// exist.
OsResult<std::string> real_path(std::string_view path);
// getcwd(3).
OsResult<std::string> current_dir();

// Files inside a folder the user does not control (a sidecar folder travels with the document
// and may come from anywhere) are opened with these. The last component is not followed if it
// is a symbolic link (ELOOP), the open never blocks (a FIFO or device does not hang the caller),
// and the file is used only when it is a regular file; one opened for writing must also have a
// single link, so that a write never reaches a file elsewhere through a hard link. O_TRUNC is
// applied only after those checks. The descriptor is returned in blocking mode.
//
// Failures: the system's error, or the messages "not a regular file" and "file has more than one
// link" (the file was not changed).
OsResult<File> open_regular_file(std::string_view path, int flags, mode_t mode = 0);
OsResult<File> open_regular_file_at(const File& dir, std::string_view name, int flags, mode_t mode = 0);
// Reads a whole regular file opened as above.
OsResult<std::string> read_regular_file(std::string_view path);

// Whole-file copies and the folder-relative steps that place a copied file: a file copied into
// a folder that is reached only through its open descriptor, renamed and removed there, so that
// a symbolic link planted on the way after the folder was opened is never followed.
//
// Copies every byte of `from`, from its current position to its end, to `to` at its current
// position, inside the kernel: copy_file_range(2) while the kernel accepts it for these two files,
// sendfile(2) from the first EXDEV, EINVAL, EOPNOTSUPP or ENOSYS on (another file system, a file
// system without the call). Each call passes the fault seam as FileOp::Copy with the destination's
// path. Answers the number of bytes copied; on failure some bytes may have reached `to`.
OsResult<uint64_t> copy_file_contents(File& from, File& to);
// renameat(2): `from_name` in `from_dir` becomes `to_name` in `to_dir`, replacing what is there.
// Fault rules see FileOp::Rename with the source's joined path, then the destination's.
OsResult<void> rename_at(const File& from_dir, std::string_view from_name, const File& to_dir,
                         std::string_view to_name);

}  // namespace scrivlane::platform
