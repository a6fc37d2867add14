/*
 * Wraps the Linux file calls so that a failure comes back as a value, with the descriptor held by
 * a File that closes it on every path out. A wrapper asks the fault plan before it enters the
 * kernel, so an injected failure normally leaves the disk as it was; close still releases its
 * descriptor, and the two write functions may let an allowed part through. Folder-relative calls
 * give the kernel the folder's descriptor and a bare name, and build the joined path only for
 * fault matching and for the File they return. The regular-file openers open first, inspect the
 * open object next and truncate last.
 */
#include "platform/durable_file.h"

#include <dirent.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "base/path.h"
#include "platform/fault_plan.h"

namespace scrivlane::platform {

using base::os_fail;
using base::OsError;

namespace {

// Upper bound for one read or write request. The kernel may move fewer bytes than asked, so the
// callers go by the returned count and not by this limit.
constexpr size_t kMaxWrite = 2147483647;

// A string_view need not end in a zero byte, which the system calls require, hence the copy. Where
// a call uses zstr(x).c_str() directly, the temporary lives until the end of that full expression,
// long enough for the call but no longer.
std::string zstr(std::string_view s) { return std::string(s); }

// The injected failure of a call, if any.
std::optional<OsError> injected(FileOp op, std::string_view path) { return check_fault(op, path).error; }

FileInfo to_info(const struct stat& st) {
  FileInfo info;
  info.mode = st.st_mode;
  info.uid = st.st_uid;
  info.gid = st.st_gid;
  info.size = static_cast<uint64_t>(st.st_size);
  info.nlink = static_cast<uint64_t>(st.st_nlink);
  info.dev = static_cast<uint64_t>(st.st_dev);
  info.ino = static_cast<uint64_t>(st.st_ino);
  // Seconds and nanoseconds are joined into one number: 2 s and 5 ns become 2000000005. The cast
  // comes before the multiplication so that the product is computed in 64 bits.
  info.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return info;
}

// The path the fault plan sees for a name in an open folder. It uses the path the folder was
// opened with, which may be out of date if the folder was renamed since; the kernel calls are not
// affected, as they go by descriptor.
std::string joined(const File& dir, std::string_view name) { return base::join_path(dir.path(), name); }

// Second half of the regular-file openers. The File is taken by value, so each early return also
// closes the descriptor. The checks look at the open descriptor, not at the path, so swapping the
// name after the open cannot change what was checked.
OsResult<File> finish_regular_open(File file, int flags) {
  auto info = stat_file(file);
  if (!info) return std::unexpected(std::move(info.error()));
  if (!info->is_regular()) return os_fail(OsError::from_message("not a regular file"));
  // The access mode is a small field and not a set of bits, and O_RDONLY is 0 on Linux, so it has
  // to be masked out and compared. O_WRONLY and O_RDWR both count as writing.
  bool writing = (flags & O_ACCMODE) != O_RDONLY;
  // The test is for exactly one link, so a file whose last name was removed between the open and
  // the stat (count 0) is refused too.
  if (writing && info->nlink != 1) {
    return os_fail(OsError::from_message("file has more than one link"));
  }
  // Only O_NONBLOCK is cleared; the other status flags, such as O_APPEND, are read first and
  // written back unchanged.
  int fl = ::fcntl(file.fd(), F_GETFL);
  if (fl < 0 || ::fcntl(file.fd(), F_SETFL, fl & ~O_NONBLOCK) < 0) return os_fail(OsError::last());
  // The openers strip O_TRUNC from the open call and pass the caller's own flags here, so the
  // content is cut only after every check has passed.
  if (flags & O_TRUNC) {
    auto truncated = truncate_file(file, 0);
    if (!truncated) return std::unexpected(std::move(truncated.error()));
  }
  return file;
}

// Added by both regular-file openers. O_NOFOLLOW makes the open fail if the last component is a
// symbolic link, and O_NONBLOCK keeps a FIFO without a peer from holding up the caller.
constexpr int kRegularFlags = O_NOFOLLOW | O_NONBLOCK;

}  // namespace

// The source must give up its number: two Files with the same descriptor would both close it, and
// the second close could hit a descriptor that had been reused by then.
File::File(File&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }

File& File::operator=(File&& other) noexcept {
  // The descriptor held so far is closed before the new one is taken over. Without the self check,
  // a move onto itself would close its own descriptor and end up with -1.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

// An error from this close is lost. A writer that needs to know calls close() or sync_and_close()
// first, after which there is nothing left to do here.
File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

// The member is set to -1 before anything can fail, so neither a second call nor the destructor
// closes the same number again, whatever this call reports.
OsResult<void> File::close() {
  if (fd_ < 0) return {};
  int fd = fd_;
  fd_ = -1;
  auto fault = injected(FileOp::Close, path_);
  // The descriptor is released even when the failure is injected, as close(2) does.
  int rc = ::close(fd);
  // The injected error takes precedence over the real result of the close.
  if (fault) return os_fail(*fault);
  // EINTR from close(2) on Linux still releases the descriptor; it is not retried.
  if (rc != 0 && errno != EINTR) return os_fail(OsError::last());
  return {};
}

// The fault plan is asked once per call, not once per EINTR retry. The path copy made for the
// system call is then moved into the File, so later calls on it match fault rules by the same
// path.
OsResult<File> open_file(std::string_view path, int flags, mode_t mode) {
  if (auto f = injected(FileOp::Open, path)) return os_fail(*f);
  std::string p = zstr(path);
  int fd;
  do {
    fd = ::open(p.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return os_fail(OsError::last());
  return File(fd, std::move(p));
}

// The kernel resolves only the name, starting at the folder's descriptor. The joined path becomes
// the path of the new File, so a rule written for the full path also matches later reads and
// writes on it.
OsResult<File> open_file_at(const File& dir, std::string_view name, int flags, mode_t mode) {
  std::string full = joined(dir, name);
  if (auto f = injected(FileOp::Open, full)) return os_fail(*f);
  std::string n = zstr(name);
  int fd;
  do {
    fd = ::openat(dir.fd(), n.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return os_fail(OsError::last());
  return File(fd, std::move(full));
}

OsResult<File> create_exclusive(std::string_view path, mode_t mode) {
  return open_file(path, O_WRONLY | O_CREAT | O_EXCL, mode);
}

OsResult<File> open_folder(std::string_view path) { return open_file(path, O_RDONLY | O_DIRECTORY); }

// Each pass offers one piece, drops what the kernel accepted and goes on with the rest, so a short
// write is continued and not reported. The fault plan is asked on every pass, including the one
// after an EINTR. Empty input succeeds without a write or a fault check.
OsResult<void> write_all(File& file, std::string_view bytes, size_t* written) {
  size_t unused = 0;
  // Binding the count to a local when the caller passes null lets the loop update it without a
  // test. It is reset here, so an old value in the caller's variable does not survive.
  size_t& count = written ? *written : unused;
  count = 0;
  while (!bytes.empty()) {
    size_t piece = std::min(bytes.size(), kMaxWrite);
    FaultDecision fault = check_fault(FileOp::Write, file.path(), piece);
    if (fault.error) {
      // Let the allowed part of the bytes reach the file, as a write cut short would.
      size_t allowed = std::min(fault.allowed, piece);
      if (allowed > 0) {
        std::string_view head = bytes.substr(0, allowed);
        while (!head.empty()) {
          ssize_t n = ::write(file.fd(), head.data(), head.size());
          if (n < 0 && errno == EINTR) continue;
          // A real failure here only ends the partial write; the injected error is still the one
          // reported below.
          if (n <= 0) break;
          head.remove_prefix(static_cast<size_t>(n));
          count += static_cast<size_t>(n);
        }
      }
      if (fault.write_zero) return os_fail(OsError::from_message("failed to write whole buffer"));
      return os_fail(*fault.error);
    }
    ssize_t n = ::write(file.fd(), bytes.data(), piece);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_fail(OsError::last());
    }
    // Bytes are still left at this point, so carrying on after a result of 0 could repeat the same
    // call without end.
    if (n == 0) return os_fail(OsError::from_message("failed to write whole buffer"));
    bytes.remove_prefix(static_cast<size_t>(n));
    count += static_cast<size_t>(n);
  }
  return {};
}

// A short read is passed on as it is; callers loop until they get 0. The fault is decided once
// before the call, and the number of bytes really read is given back to the fault plan afterwards.
OsResult<size_t> read_some(File& file, char* buffer, size_t size) {
  FaultDecision fault = check_fault(FileOp::Read, file.path(), size);
  if (fault.error) return os_fail(*fault.error);
  for (;;) {
    ssize_t n = ::read(file.fd(), buffer, std::min(size, kMaxWrite));
    if (n >= 0) {
      record_transfer(fault, static_cast<uint64_t>(n));
      return static_cast<size_t>(n);
    }
    if (errno != EINTR) return os_fail(OsError::last());
  }
}

OsResult<void> seek_file(File& file, uint64_t offset) {
  if (auto f = injected(FileOp::Seek, file.path())) return os_fail(*f);
  // An offset beyond the signed off_t would turn negative in the cast below, so it is refused
  // before the conversion.
  if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return os_fail(EINVAL);
  if (::lseek(file.fd(), static_cast<off_t>(offset), SEEK_SET) < 0) return os_fail(OsError::last());
  return {};
}

// The buffer grows by one chunk, is read into and is trimmed to what arrived, until a read gives
// 0. With full reads, 70000 bytes arrive as 65536, then 4464, then 0. On failure the part read so
// far is dropped.
OsResult<std::string> read_all(File& file) {
  std::string out;
  struct stat st;
  // The size is only a hint for the reservation, so a failed fstat is ignored. The loop below does
  // not rely on it and also copes with a file that grows, shrinks or reports size 0.
  if (::fstat(file.fd(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    out.reserve(static_cast<size_t>(st.st_size));
  }
  constexpr size_t kChunk = 64 * 1024;
  for (;;) {
    size_t old = out.size();
    out.resize(old + kChunk);
    auto n = read_some(file, out.data() + old, kChunk);
    if (!n) return std::unexpected(std::move(n.error()));
    out.resize(old + *n);
    if (*n == 0) return out;
  }
}

namespace {

// Opens `path` for a whole-file read: without blocking, a regular file only (see read_file), the
// descriptor back in blocking mode.
OsResult<File> open_whole_file(std::string_view path, FileInfo* info_out) {
  // Opened without blocking, so that a FIFO (or a link to one) answers at once instead of
  // waiting for a writer; what is not a regular file is refused before any byte is read, so a
  // device such as /dev/zero is never read without end.
  auto file = open_file(path, O_RDONLY | O_NONBLOCK);
  if (!file) return std::unexpected(std::move(file.error()));
  // The type is taken from the open descriptor, so it belongs to the very object that will be
  // read, even if the path is replaced meanwhile.
  auto info = stat_file(*file);
  if (!info) return std::unexpected(std::move(info.error()));
  if (info->is_dir()) return os_fail(EISDIR);
  if (!info->is_regular()) return os_fail(EINVAL);
  int fl = ::fcntl(file->fd(), F_GETFL);
  if (fl < 0 || ::fcntl(file->fd(), F_SETFL, fl & ~O_NONBLOCK) < 0) return os_fail(OsError::last());
  // Filled in only on success; file_equals gets the size from here without a second stat.
  if (info_out != nullptr) *info_out = *info;
  return file;
}

}  // namespace

OsResult<std::string> read_file(std::string_view path) {
  auto file = open_whole_file(path, nullptr);
  if (!file) return std::unexpected(std::move(file.error()));
  return read_all(*file);
}

// The size from the open settles most differences without a read. The content is then compared as
// it is read, so a file that changes size after the stat still gets an answer based on the bytes
// seen.
OsResult<bool> file_equals(std::string_view path, std::string_view expected) {
  FileInfo info;
  auto file = open_whole_file(path, &info);
  if (!file) return std::unexpected(std::move(file.error()));
  if (info.size != expected.size()) return false;
  constexpr size_t kChunk = 64 * 1024;
  std::unique_ptr<char[]> buffer(new char[kChunk]);
  size_t at = 0;
  for (;;) {
    auto n = read_some(*file, buffer.get(), kChunk);
    if (!n) return std::unexpected(std::move(n.error()));
    // End of file before all expected bytes were seen means the file shrank after its size was
    // taken, and the answer is false.
    if (*n == 0) return at == expected.size();
    // The length test has to come first: if the file grew, the piece could be longer than what
    // remains of the expected bytes, and memcmp would read past their end.
    if (*n > expected.size() - at || std::memcmp(buffer.get(), expected.data() + at, *n) != 0) return false;
    at += *n;
  }
}

OsResult<void> sync_file(File& file) {
  if (auto f = injected(FileOp::Fsync, file.path())) return os_fail(*f);
  while (::fsync(file.fd()) != 0) {
    if (errno != EINTR) return os_fail(OsError::last());
  }
  return {};
}

// Taking the File by value makes the caller hand over ownership. The close runs even after a
// failed sync, and the sync error is preferred because it came first.
OsResult<void> sync_and_close(File file) {
  auto synced = sync_file(file);
  auto closed = file.close();
  if (!synced) return synced;
  return closed;
}

// Passes the seam twice, as FsyncDir and then as Open, so a rule for either can fail it. The File
// closes the folder on return, and the result of that close is not reported.
OsResult<void> sync_folder(std::string_view path) {
  if (auto f = injected(FileOp::FsyncDir, path)) return os_fail(*f);
  auto dir = open_file(path, O_RDONLY | O_DIRECTORY);
  if (!dir) return std::unexpected(std::move(dir.error()));
  while (::fsync(dir->fd()) != 0) {
    if (errno != EINTR) return os_fail(OsError::last());
  }
  return {};
}

// One rename counts as two Rename calls in the fault plan, so a rule can name either side. Both
// checks come before the system call, so an injected failure moves nothing.
OsResult<void> rename_path(std::string_view from, std::string_view to) {
  if (auto f = injected(FileOp::Rename, from)) return os_fail(*f);
  if (auto f = injected(FileOp::Rename, to)) return os_fail(*f);
  if (::rename(zstr(from).c_str(), zstr(to).c_str()) != 0) return os_fail(OsError::last());
  return {};
}

OsResult<void> unlink_path(std::string_view path) {
  if (auto f = injected(FileOp::Unlink, path)) return os_fail(*f);
  if (::unlink(zstr(path).c_str()) != 0) return os_fail(OsError::last());
  return {};
}

OsResult<void> remove_folder(std::string_view path) {
  if (auto f = injected(FileOp::RemoveDir, path)) return os_fail(*f);
  if (::rmdir(zstr(path).c_str()) != 0) return os_fail(OsError::last());
  return {};
}

OsResult<void> create_folder(std::string_view path, mode_t mode) {
  if (auto f = injected(FileOp::Mkdir, path)) return os_fail(*f);
  if (::mkdir(zstr(path).c_str(), mode) != 0) return os_fail(OsError::last());
  return {};
}

// Tries the full path first and climbs only on ENOENT. If only "a" exists, "a/b/c" fails, the
// recursion creates "a/b", and "a/b/c" is then tried again. Every folder made on the way gets the
// same mode. Folders already created stay in place when a later step fails.
OsResult<void> create_folders(std::string_view path, mode_t mode) {
  if (path.empty()) return os_fail(ENOENT);
  auto made = create_folder(path, mode);
  if (made) return {};
  // EEXIST does not say what is there. stat_path follows links, so a symbolic link to a folder
  // counts as success, while anything else, or a failed stat, keeps the EEXIST.
  if (made.error().is(EEXIST)) {
    auto info = stat_path(path);
    if (info && info->is_dir()) return {};
    return made;
  }
  if (!made.error().is(ENOENT)) return made;
  auto parent = base::path_parent(path);
  // Ends the recursion: with no parent left to create, the ENOENT of the first attempt is the
  // answer.
  if (!parent || parent->empty()) return made;
  auto parents = create_folders(*parent, mode);
  if (!parents) return parents;
  made = create_folder(path, mode);
  if (!made && made.error().is(EEXIST)) {
    // Created by someone else in the meantime.
    auto info = stat_path(path);
    if (info && info->is_dir()) return {};
  }
  return made;
}

OsResult<std::vector<std::string>> list_folder(std::string_view path) {
  if (auto f = injected(FileOp::ListDir, path)) return os_fail(*f);
  auto dir = open_folder(path);
  if (!dir) return std::unexpected(std::move(dir.error()));
  DIR* stream = ::fdopendir(dir->fd());
  // On this path the File still owns the descriptor and closes it.
  if (stream == nullptr) return os_fail(OsError::last());
  // fdopendir owns the descriptor from here on: closedir closes it, the File must not.
  dir->release();
  // Closes the stream on every return below. The error value is built from errno before this
  // destructor runs, so closedir cannot overwrite it.
  std::unique_ptr<DIR, int (*)(DIR*)> guard(stream, ::closedir);
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // cleared on every pass because the work of the previous one may have set it.
    errno = 0;
    struct dirent* entry = ::readdir(stream);
    if (entry == nullptr) {
      if (errno != 0) return os_fail(OsError::last());
      break;
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  return names;
}

OsResult<FileInfo> stat_path(std::string_view path) {
  if (auto f = injected(FileOp::Stat, path)) return os_fail(*f);
  struct stat st;
  if (::stat(zstr(path).c_str(), &st) != 0) return os_fail(OsError::last());
  return to_info(st);
}

// Shares FileOp::Stat with stat_path and stat_file, so a fault rule for that operation does not
// tell the three apart.
OsResult<FileInfo> lstat_path(std::string_view path) {
  if (auto f = injected(FileOp::Stat, path)) return os_fail(*f);
  struct stat st;
  if (::lstat(zstr(path).c_str(), &st) != 0) return os_fail(OsError::last());
  return to_info(st);
}

// Asks about the open descriptor, so the answer stays right after the file is renamed or unlinked;
// the stored path serves the fault check only.
OsResult<FileInfo> stat_file(const File& file) {
  if (auto f = injected(FileOp::Stat, file.path())) return os_fail(*f);
  struct stat st;
  if (::fstat(file.fd(), &st) != 0) return os_fail(OsError::last());
  return to_info(st);
}

OsResult<void> set_permissions(File& file, mode_t mode) {
  if (auto f = injected(FileOp::Chmod, file.path())) return os_fail(*f);
  if (::fchmod(file.fd(), mode) != 0) return os_fail(OsError::last());
  return {};
}

// On Linux a change of owner can clear the set-user-ID and set-group-ID bits, so a caller that
// sets both owner and mode should set the mode last.
OsResult<void> set_owner(File& file, uid_t uid, gid_t gid) {
  if (auto f = injected(FileOp::Chown, file.path())) return os_fail(*f);
  if (::fchown(file.fd(), uid, gid) != 0) return os_fail(OsError::last());
  return {};
}

// A size above the current one extends the file with zero bytes. The file position does not move,
// so a writer that wants to start over must also seek.
OsResult<void> truncate_file(File& file, uint64_t size) {
  if (auto f = injected(FileOp::Truncate, file.path())) return os_fail(*f);
  while (::ftruncate(file.fd(), static_cast<off_t>(size)) != 0) {
    if (errno != EINTR) return os_fail(OsError::last());
  }
  return {};
}

OsResult<void> create_folder_at(const File& dir, std::string_view name, mode_t mode) {
  if (auto f = injected(FileOp::Mkdir, joined(dir, name))) return os_fail(*f);
  if (::mkdirat(dir.fd(), zstr(name).c_str(), mode) != 0) return os_fail(OsError::last());
  return {};
}

OsResult<FileInfo> lstat_at(const File& dir, std::string_view name) {
  if (auto f = injected(FileOp::Stat, joined(dir, name))) return os_fail(*f);
  struct stat st;
  if (::fstatat(dir.fd(), zstr(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return os_fail(OsError::last());
  return to_info(st);
}

// The target is stored as text and not looked up, so it need not exist. The fault plan sees the
// path of the new link, not the target.
OsResult<void> symlink_at(std::string_view target, const File& dir, std::string_view name) {
  if (auto f = injected(FileOp::Link, joined(dir, name))) return os_fail(*f);
  if (::symlinkat(zstr(target).c_str(), dir.fd(), zstr(name).c_str()) != 0) return os_fail(OsError::last());
  return {};
}

OsResult<void> hard_link_at(const File& from_dir, std::string_view from_name, const File& dir, std::string_view name) {
  if (auto f = injected(FileOp::Link, joined(dir, name))) return os_fail(*f);
  // With flags 0 a symbolic link at the source name is itself linked, not the file it points to.
  if (::linkat(from_dir.fd(), zstr(from_name).c_str(), dir.fd(), zstr(name).c_str(), 0) != 0) {
    return os_fail(OsError::last());
  }
  return {};
}

OsResult<void> exchange_at(const File& dir, std::string_view first, std::string_view second) {
  if (auto f = injected(FileOp::Exchange, joined(dir, first))) return os_fail(*f);
  if (auto f = injected(FileOp::Exchange, joined(dir, second))) return os_fail(*f);
  if (::renameat2(dir.fd(), zstr(first).c_str(), dir.fd(), zstr(second).c_str(), RENAME_EXCHANGE) != 0) {
    return os_fail(OsError::last());
  }
  return {};
}

OsResult<void> unlink_at(const File& dir, std::string_view name) {
  if (auto f = injected(FileOp::Unlink, joined(dir, name))) return os_fail(*f);
  // Without AT_REMOVEDIR in the flags this call does not remove folders.
  if (::unlinkat(dir.fd(), zstr(name).c_str(), 0) != 0) return os_fail(OsError::last());
  return {};
}

// Works on a folder that is already open, so unlike sync_folder it does not pass the seam as Open
// and does not depend on the path still leading there.
OsResult<void> sync_open_folder(File& dir) {
  if (auto f = injected(FileOp::FsyncDir, dir.path())) return os_fail(*f);
  while (::fsync(dir.fd()) != 0) {
    if (errno != EINTR) return os_fail(OsError::last());
  }
  return {};
}

// Leaves the file position alone and keeps its own offset instead. On Linux pwrite appends
// regardless of the offset if the descriptor has O_APPEND, so the file must be opened without it.
// Unlike write_all, it does not tell how many bytes arrived before a failure.
OsResult<void> write_all_at(File& file, std::string_view bytes, uint64_t offset) {
  // The offset is captured by reference, so each call starts where the bytes written so far end.
  auto write_at = [&](std::string_view piece) -> ssize_t {
    return ::pwrite(file.fd(), piece.data(), piece.size(), static_cast<off_t>(offset));
  };
  while (!bytes.empty()) {
    size_t piece = std::min(bytes.size(), kMaxWrite);
    // Checked on every pass, because the offset moves forward with each piece.
    if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return os_fail(EINVAL);
    FaultDecision fault = check_fault(FileOp::Write, file.path(), piece);
    if (fault.error) {
      // Let the allowed part of the bytes reach the file, as a write cut short would.
      std::string_view head = bytes.substr(0, std::min(fault.allowed, piece));
      while (!head.empty()) {
        ssize_t n = write_at(head);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        head.remove_prefix(static_cast<size_t>(n));
        offset += static_cast<uint64_t>(n);
      }
      if (fault.write_zero) return os_fail(OsError::from_message("failed to write whole buffer"));
      return os_fail(*fault.error);
    }
    ssize_t n = write_at(bytes.substr(0, piece));
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_fail(OsError::last());
    }
    if (n == 0) return os_fail(OsError::from_message("failed to write whole buffer"));
    bytes.remove_prefix(static_cast<size_t>(n));
    offset += static_cast<uint64_t>(n);
  }
  return {};
}

// The lock belongs to the open file description, so closing the File gives it up, unless a
// duplicate of the descriptor is still open. A second File opened on the same path has its own
// description and waits here, even within one process.
OsResult<void> lock_exclusive(File& file) {
  if (auto f = injected(FileOp::Lock, file.path())) return os_fail(*f);
  while (::flock(file.fd(), LOCK_EX) != 0) {
    if (errno != EINTR) return os_fail(OsError::last());
  }
  return {};
}

OsResult<std::string> real_path(std::string_view path) {
  if (auto f = injected(FileOp::RealPath, path)) return os_fail(*f);
  // With a null buffer realpath allocates the result with malloc, so it must be released with free
  // and not with delete.
  std::unique_ptr<char, void (*)(void*)> resolved(::realpath(zstr(path).c_str(), nullptr), ::free);
  if (!resolved) return os_fail(OsError::last());
  return std::string(resolved.get());
}

OsResult<std::string> current_dir() {
  if (auto f = injected(FileOp::CurrentDir, "")) return os_fail(*f);
  std::unique_ptr<char, void (*)(void*)> cwd(::getcwd(nullptr, 0), ::free);
  if (!cwd) return os_fail(OsError::last());
  return std::string(cwd.get());
}

// O_TRUNC is held back from the open and the unchanged flags go to finish_regular_open, which
// truncates once the file has passed its checks.
OsResult<File> open_regular_file(std::string_view path, int flags, mode_t mode) {
  auto file = open_file(path, (flags & ~O_TRUNC) | kRegularFlags, mode);
  if (!file) return file;
  return finish_regular_open(std::move(*file), flags);
}

OsResult<File> open_regular_file_at(const File& dir, std::string_view name, int flags, mode_t mode) {
  auto file = open_file_at(dir, name, (flags & ~O_TRUNC) | kRegularFlags, mode);
  if (!file) return file;
  return finish_regular_open(std::move(*file), flags);
}

// Opened for reading only, so the single-link rule does not apply and a file with several hard
// links can be read.
OsResult<std::string> read_regular_file(std::string_view path) {
  auto file = open_regular_file(path, O_RDONLY);
  if (!file) return std::unexpected(std::move(file.error()));
  return read_all(*file);
}

// Whole-file copies and the folder-relative steps that place a copied file.

namespace {

// The largest piece one copy call is asked to move.
constexpr size_t kMaxCopy = size_t{1} << 30;

// Errors taken to mean that copy_file_range does not work for this pair of files, so another call
// may succeed. Others, such as ENOSPC, end the copy.
bool copy_range_refused(int error) {
  return error == EXDEV || error == EINVAL || error == EOPNOTSUPP || error == ENOSYS;
}

}  // namespace

// Loops until a call moves 0 bytes, so short counts need no special care. The fault plan is asked
// before each call, including the last one that finds the end, so even an empty source passes the
// seam once.
OsResult<uint64_t> copy_file_contents(File& from, File& to) {
  uint64_t copied = 0;
  bool in_kernel_range = true;
  while (true) {
    FaultDecision fault = check_fault(FileOp::Copy, to.path(), kMaxCopy);
    if (fault.error) return os_fail(*fault.error);
    // Null offsets make both calls use and advance the files' own positions. That is why a switch
    // to sendfile part-way continues at the right byte.
    ssize_t n = in_kernel_range ? ::copy_file_range(from.fd(), nullptr, to.fd(), nullptr, kMaxCopy, 0)
                                : ::sendfile(to.fd(), from.fd(), nullptr, kMaxCopy);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The fallback is taken once and is not undone. The same error from sendfile is final, as
      // the flag is false by then.
      if (in_kernel_range && copy_range_refused(errno)) {
        in_kernel_range = false;
        continue;
      }
      return os_fail(OsError::last());
    }
    record_transfer(fault, static_cast<uint64_t>(n));
    if (n == 0) return copied;
    copied += static_cast<uint64_t>(n);
  }
}

OsResult<void> rename_at(const File& from_dir, std::string_view from_name, const File& to_dir,
                         std::string_view to_name) {
  // The joined paths serve the fault checks only; the rename itself goes by the two descriptors
  // and the bare names.
  if (auto f = injected(FileOp::Rename, joined(from_dir, from_name))) return os_fail(*f);
  if (auto f = injected(FileOp::Rename, joined(to_dir, to_name))) return os_fail(*f);
  if (::renameat(from_dir.fd(), zstr(from_name).c_str(), to_dir.fd(), zstr(to_name).c_str()) != 0) {
    return os_fail(OsError::last());
  }
  return {};
}

}  // namespace scrivlane::platform
