/*
 * Unpacks a gzip-compressed tar from memory into a folder, working on plain descriptors with the
 * *at system calls. Each entry passes through unpack_entry, which checks the path, has open_parent
 * walk to the folder and makes the file, folder or link relative to that descriptor. Successful
 * files and folders leave their paths in two lists, which run flushes after the last entry, once
 * the marker and the program are known to be there. Errors travel up as results, and descriptors
 * close themselves on the way out.
 */
#include "platform/updater_unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/os_error.h"
#include "platform/updater_builder.h"

namespace scrivlane::platform {

namespace {

// Sole owner of a descriptor: it can be moved but not copied, so the descriptor is closed once.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  // Leaves -1 in the source, whose destructor then closes nothing.
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    // The swap gives the old descriptor to `o`; when that is a temporary, as in open_parent, it is
    // closed at the end of the statement.
    std::swap(fd_, o.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

struct ArchiveDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};

int open_dir_at(int parent, const char* name) {
  int fd = -1;
  do {
    // Refuses a link or a non-folder as the last piece; links in earlier pieces would be followed,
    // so untried paths are walked piece by piece. O_CLOEXEC keeps the descriptor out of programs
    // started meanwhile.
    fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

base::Result<void> flush(int fd, std::string_view what) {
  int r = 0;
  do {
    // A signal can interrupt the wait, which says nothing about the data, so the flush is asked
    // for again.
    r = ::fsync(fd);
  } while (r != 0 && errno == EINTR);
  if (r != 0) return base::fail(fmt::format("cannot flush {}: {}", what, base::os_error_text(errno)));
  return {};
}

// The pieces of an entry's path; fails for an absolute path, "..", or no name at all.
base::Result<std::vector<std::string>> entry_pieces(std::string_view path) {
  if (path.empty()) return base::fail("the archive holds an entry without a name");
  if (path.front() == '/') return base::fail(fmt::format("the archive's entry \"{}\" is an absolute path", path));
  // "./lib//a.so" and "lib/a.so" give the same two pieces, and "lib/" gives just "lib". A path
  // like "./" gives none, which unpack_entry takes as the root.
  std::vector<std::string> out;
  size_t start = 0;
  // Runs up to and including the size, so a path ending in '/' has one last, empty piece; `end` +
  // 1 then passes the size and stops the loop.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view piece = path.substr(start, end - start);
    // Refused anywhere in the path, even where it would stay inside, as in "a/../b".
    if (piece == "..") return base::fail(fmt::format("the archive's entry \"{}\" climbs out with \"..\"", path));
    if (!piece.empty() && piece != ".") out.emplace_back(piece);
    start = end + 1;
  }
  return out;
}

// True when a link at `depth` folders below the root, pointing at `target`, stays inside.
bool link_stays_inside(std::string_view target, size_t depth) {
  // The depth is used up by leading ".." pieces: from depth 1, "../lib/x" is fine and "../../x" is
  // not.
  if (target.empty() || target.front() == '/') return false;
  bool named = false;
  size_t start = 0;
  while (start <= target.size()) {
    size_t end = target.find('/', start);
    if (end == std::string_view::npos) end = target.size();
    std::string_view piece = target.substr(start, end - start);
    if (piece == "..") {
      // A ".." after a name could climb out of the folder a link led to.
      if (named || depth == 0) return false;
      --depth;
    } else if (!piece.empty() && piece != ".") {
      // Remembers that a name was passed. Behind it the real depth is unknown, because the name
      // may be a link to a folder elsewhere in the tree.
      named = true;
    }
    start = end + 1;
  }
  return true;
}

// Carries one unpack from the open root to the flushed tree. Entries are handled in archive order,
// so a hard link must come after the file it names.
class Unpacker {
 public:
  explicit Unpacker(Fd root) : root_(std::move(root)) {}

  base::Result<void> run(std::string_view bytes) {
    std::unique_ptr<archive, ArchiveDeleter> a(archive_read_new());
    if (!a) return base::fail("the archive library could not start");
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
    // Hands libarchive a view of the bytes, not a copy: the caller's buffer must live until the
    // reader is freed at the end of run.
    if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
      return base::fail(fmt::format("the archive cannot be read: {}", error_of(a.get())));
    while (true) {
      // Valid until the next header is read; it is the reader's and must not be freed here.
      archive_entry* entry = nullptr;
      int r = archive_read_next_header(a.get(), &entry);
      if (r == ARCHIVE_EOF) break;
      // ARCHIVE_WARN reports a lesser trouble with an entry that can still be used, so the unpack
      // goes on.
      if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
        return base::fail(fmt::format("the archive is damaged: {}", error_of(a.get())));
      if (auto ok = unpack_entry(a.get(), entry); !ok) return ok;
    }
    // Comes before the flushes, which are the slow part, so that a useless tree is refused early.
    if (auto ok = require_program(); !ok) return ok;
    // Every file and folder was reached through folders only, and nothing unpacked later can
    // replace one: their paths lead where they were written.
    for (const auto& file : files_) {
      int fd = -1;
      do {
        // The path is used as the archive spelled it; the system skips "." and empty pieces just
        // as entry_pieces did.
        fd = ::openat(root_.get(), file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      } while (fd < 0 && errno == EINTR);
      Fd opened(fd);
      if (!opened.ok()) return base::fail(fmt::format("cannot open \"{}\": {}", file, base::os_error_text(errno)));
      if (auto ok = flush(opened.get(), fmt::format("\"{}\"", file)); !ok) return ok;
    }
    for (const auto& folder : folders_) {
      // Puts the names within each folder on disk, which the files' own flushes do not promise.
      Fd dir(open_dir_at(root_.get(), folder.c_str()));
      if (!dir.ok())
        return base::fail(fmt::format("cannot open the folder \"{}\": {}", folder, base::os_error_text(errno)));
      if (auto ok = flush(dir.get(), fmt::format("\"{}\"", folder)); !ok) return ok;
    }
    // The root is in neither list, so the names directly in it need this flush of their own.
    return flush(root_.get(), "the unpacked folder");
  }

 private:
  static std::string error_of(archive* a) {
    // May be null when libarchive recorded no text, and building a string from null is undefined.
    const char* text = archive_error_string(a);
    return text != nullptr ? text : "unknown error";
  }

  // Opens the folder that holds the last piece, creating missing folders on the way.
  base::Result<Fd> open_parent(const std::vector<std::string>& pieces, std::string_view path) {
    // The walk starts on a duplicate, so replacing or closing `dir` leaves root_ open for the next
    // entry.
    Fd dir(::fcntl(root_.get(), F_DUPFD_CLOEXEC, 0));
    if (!dir.ok()) return base::fail(fmt::format("cannot open the unpacked folder: {}", base::os_error_text(errno)));
    for (size_t i = 0; i + 1 < pieces.size(); ++i) {
      int fd = open_dir_at(dir.get(), pieces[i].c_str());
      // errno is read straight after the failed open, before another call can change it.
      if (fd < 0 && errno == ENOENT) {
        // Losing a race for the name is fine: the open that follows still insists on a real
        // folder. The mode is a default, less the umask, until an entry for the folder itself sets
        // another.
        if (::mkdirat(dir.get(), pieces[i].c_str(), 0755) != 0 && errno != EEXIST)
          return base::fail(fmt::format("cannot make a folder for \"{}\": {}", path, base::os_error_text(errno)));
        fd = open_dir_at(dir.get(), pieces[i].c_str());
        // With pieces "a", "b", "c" and i = 0 this lists "a". Folders that were found already
        // there are not listed here.
        if (fd >= 0) folders_.push_back(joined(pieces, i + 1));
      }
      if (fd < 0) {
        // Tells an entry that tries to pass through a link or file from an ordinary failure to
        // open.
        if (errno == ELOOP || errno == ENOTDIR)
          return base::fail(fmt::format("the archive's entry \"{}\" leads through a link or a file", path));
        return base::fail(fmt::format("cannot open the folder of \"{}\": {}", path, base::os_error_text(errno)));
      }
      // The former parent is closed by this assignment, so one walk holds at most two descriptors
      // besides the root's, however deep the path.
      dir = Fd(fd);
    }
    return dir;
  }

  static std::string joined(const std::vector<std::string>& pieces, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
      if (i > 0) out += '/';
      out += pieces[i];
    }
    return out;
  }

  base::Result<void> unpack_entry(archive* a, archive_entry* entry) {
    const char* name = archive_entry_pathname(entry);
    // Copied at once, since the name belongs to the entry; null turns into "", which is refused as
    // an entry without a name.
    std::string path = name != nullptr ? name : "";
    auto pieces = entry_pieces(path);
    if (!pieces) return std::unexpected(std::move(pieces.error()));
    mode_t type = archive_entry_filetype(entry);
    const char* hardlink = archive_entry_hardlink(entry);
    if (pieces->empty()) {
      // "." or "./": the root folder itself.
      if (type == AE_IFDIR && hardlink == nullptr) return {};
      return base::fail(fmt::format("the archive's entry \"{}\" has no name", path));
    }
    auto parent = open_parent(*pieces, path);
    if (!parent) return std::unexpected(std::move(parent.error()));
    const std::string& leaf = pieces->back();
    // Keeps the nine permission bits: 02755 becomes 0755.
    mode_t mode = archive_entry_perm(entry) & 0777;

    // Goes before the switch: tar stores a hard link as a reference to an earlier path, and its
    // file type alone may look regular.
    if (hardlink != nullptr) return unpack_hard_link(parent->get(), leaf, hardlink, path);
    switch (type) {
      case AE_IFDIR: {
        // Narrow at first; fchmod below widens it. A name that exists is accepted for now, and the
        // open after it settles whether it is a folder.
        if (::mkdirat(parent->get(), leaf.c_str(), 0700) != 0 && errno != EEXIST)
          return base::fail(fmt::format("cannot make the folder \"{}\": {}", path, base::os_error_text(errno)));
        int fd = open_dir_at(parent->get(), leaf.c_str());
        if (fd < 0) return base::fail(fmt::format("the archive's entry \"{}\" is not a folder", path));
        Fd dir(fd);
        // Adds owner access whatever the archive states, so 0500 becomes 0700 and files can still
        // be made inside. Working on the descriptor avoids looking the name up a second time.
        if (::fchmod(dir.get(), mode | S_IRWXU) != 0)
          return base::fail(fmt::format("cannot set the mode of \"{}\": {}", path, base::os_error_text(errno)));
        folders_.push_back(joined(*pieces, pieces->size()));
        return {};
      }
      case AE_IFREG:
        return unpack_file(a, parent->get(), leaf, mode, archive_entry_size(entry), path);
      case AE_IFLNK: {
        const char* target = archive_entry_symlink(entry);
        // The link's own name is not a folder, hence the minus one: "link" at the top has depth 0
        // and may not use ".." at all.
        if (target == nullptr || !link_stays_inside(target, pieces->size() - 1))
          return base::fail(fmt::format("the archive's link \"{}\" leads out of the install folder", path));
        // Fails if the name is taken, so a link cannot replace something unpacked before.
        if (::symlinkat(target, parent->get(), leaf.c_str()) != 0)
          return base::fail(fmt::format("cannot make the link \"{}\": {}", path, base::os_error_text(errno)));
        return {};
      }
      default:
        // Device nodes, pipes and sockets end here.
        return base::fail(fmt::format("the archive's entry \"{}\" is not a file, folder or link", path));
    }
  }

  base::Result<void> unpack_file(archive* a, int parent, const std::string& leaf, mode_t mode, la_int64_t size_stated,
                                 const std::string& path) {
    int fd = -1;
    do {
      // O_EXCL makes the file new in every case, so a repeated path is an error and no existing
      // file or link is written to. The mode stays private until the content is complete.
      fd = ::openat(parent, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return base::fail(fmt::format("cannot write \"{}\": {}", path, base::os_error_text(errno)));
    Fd file(fd);
    while (true) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      // Each block states where it belongs; gaps between blocks are left unwritten and read as
      // zeros.
      int r = archive_read_data_block(a, &block, &size, &offset);
      if (r == ARCHIVE_EOF) break;
      if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
        return base::fail(fmt::format("the archive is damaged at \"{}\": {}", path, error_of(a)));
      const char* p = static_cast<const char*>(block);
      // pwrite may take part of a block. If 3000 of 4096 bytes are written, the next turn writes
      // the other 1096 from 3000 bytes further on, in both the buffer and the file.
      while (size > 0) {
        ssize_t n = ::pwrite(file.get(), p, size, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return base::fail(fmt::format("cannot write \"{}\": {}", path, base::os_error_text(errno)));
        p += n;
        size -= static_cast<size_t>(n);
        offset += n;
      }
    }
    // A sparse file may end in a hole: its length is the one the archive states.
    if (size_stated > 0 && ::ftruncate(file.get(), size_stated) != 0)
      return base::fail(fmt::format("cannot write \"{}\": {}", path, base::os_error_text(errno)));
    // Comes last and ignores the umask; the descriptor stays writable even if the new mode forbids
    // writing.
    if (::fchmod(file.get(), mode) != 0)
      return base::fail(fmt::format("cannot set the mode of \"{}\": {}", path, base::os_error_text(errno)));
    // Writing back starts now; the flush waits for it once every file is written.
    (void)::sync_file_range(file.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    // Listed after every step has succeeded; run opens the file again, so its descriptor can close
    // here.
    files_.push_back(path);
    return {};
  }

  base::Result<void> unpack_hard_link(int parent, const std::string& leaf, std::string_view target,
                                      const std::string& path) {
    // The target is counted from the root of the archive. It is split like an entry's path, so an
    // absolute one or one with ".." fails.
    auto pieces = entry_pieces(target);
    if (!pieces || pieces->empty())
      return base::fail(fmt::format("the archive's link \"{}\" leads out of the install folder", path));
    auto target_parent = open_parent(*pieces, target);
    if (!target_parent) return std::unexpected(std::move(target_parent.error()));
    struct stat st {};
    // Looks at the name itself: a symbolic link is not a regular file and is refused, whatever it
    // leads to.
    if (::fstatat(target_parent->get(), pieces->back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
      return base::fail(fmt::format("the archive's link \"{}\" names no file unpacked before", path));
    // Flag 0 means that a symbolic link as the source would not be followed either.
    if (::linkat(target_parent->get(), pieces->back().c_str(), parent, leaf.c_str(), 0) != 0)
      return base::fail(fmt::format("cannot make the link \"{}\": {}", path, base::os_error_text(errno)));
    return {};
  }

  base::Result<void> require_program() {
    struct stat st {};
    // The marker's name is copied into a std::string because the system call needs a terminated
    // text.
    if (::fstatat(root_.get(), std::string(kInstallMarker).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode)) {
      return base::fail(fmt::format("the archive holds no {}", kInstallMarker));
    }
    int bin = open_dir_at(root_.get(), "bin");
    // Owned before it is tested, so each return closes it; -1 is harmless to the owner.
    Fd bin_dir(bin);
    if (bin < 0 || ::fstatat(bin_dir.get(), "scrivlane", &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
      return base::fail("the archive holds no program bin/scrivlane");
    return {};
  }

  // Stays open for the whole run, so the tree is reached through it even if the target's path is
  // renamed meanwhile.
  Fd root_;
  std::vector<std::string> files_;    // relative paths of the files written, to flush
  std::vector<std::string> folders_;  // relative paths of the folders made
};

}  // namespace

base::Result<void> unpack_update_archive(std::string_view archive, const std::string& target) {
  // AT_FDCWD resolves a relative target from the working directory. The last piece of the target
  // must be a folder and not a link.
  int fd = open_dir_at(AT_FDCWD, target.c_str());
  if (fd < 0) return base::fail(fmt::format("cannot open {}: {}", target, base::os_error_text(errno)));
  return Unpacker(Fd(fd)).run(archive);
}

}  // namespace scrivlane::platform
