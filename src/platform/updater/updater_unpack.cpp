/*
 * Unpacks a gzip-compressed tar held in memory into an open folder, entry by entry, through the
 * File helpers of durable_file.h. An entry's path is split into checked pieces, its parent is
 * reached one folder at a time without following links, and the last piece is made there by the
 * entry's type. Paths of written files and made folders are gathered meanwhile; once the archive
 * has ended and the program is found in the tree, they are opened again and flushed, files first,
 * the root last. The first failure ends the run and leaves what was unpacked.
 */
#include "platform/updater/updater_unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/os_error.h"
#include "platform/durable_file.h"
#include "platform/updater/updater_builder.h"

namespace scrivlane::platform {

namespace {

// Lets unique_ptr hand the reader back to libarchive on every return from run.
struct ArchiveDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};

// O_NOFOLLOW guards just the last piece of a path, which is why open_parent opens one piece at a
// time instead of a whole path.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW;

OsResult<File> open_dir_at(const File& parent, std::string_view name) {
  return open_file_at(parent, name, kFolderFlags);
}

// The pieces of an entry's path; fails for an absolute path, "..", or no name at all.
base::Result<std::vector<std::string>> entry_pieces(std::string_view path) {
  if (path.empty()) return base::fail("the archive holds an entry without a name");
  if (path.front() == '/') return base::fail(fmt::format("the archive's entry \"{}\" is an absolute path", path));
  // Empty and "." pieces vanish: "./bin//scrivlane" and "bin/scrivlane" both give "bin",
  // "scrivlane". A piece such as "a..b" is an ordinary name, since ".." is matched whole.
  std::vector<std::string> out;
  size_t start = 0;
  // The last piece sets `end` to the size, so `start` becomes size + 1 and the loop ends; after a
  // final '/' one more turn sees an empty piece and skips it.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view piece = path.substr(start, end - start);
    if (piece == "..") return base::fail(fmt::format("the archive's entry \"{}\" climbs out with \"..\"", path));
    if (!piece.empty() && piece != ".") out.emplace_back(piece);
    start = end + 1;
  }
  return out;
}

// True when a link at `depth` folders below the root, pointing at `target`, stays inside.
bool link_stays_inside(std::string_view target, size_t depth) {
  // With depth 2, "../../share" is accepted and "../../../share" refused, as the third ".." finds
  // depth 0. An absolute target is refused even if it would lead back into the folder.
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
      // From here on any ".." is refused, so "lib/../x" fails although its text alone stays
      // inside: "lib" may itself be a link.
      named = true;
    }
    start = end + 1;
  }
  return true;
}

// Holds the state of one unpack. The two lists grow with the entries and are not emptied, so one
// object serves one run.
class Unpacker {
 public:
  explicit Unpacker(File root) : root_(std::move(root)) {}

  base::Result<void> run(std::string_view bytes) {
    // The reader parses `bytes` in place, so they must stay unchanged until run returns.
    std::unique_ptr<archive, ArchiveDeleter> a(archive_read_new());
    if (!a) return base::fail("the archive library could not start");
    // With one filter and one format enabled, libarchive does not try its other archive formats on
    // the bytes.
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
    if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
      return base::fail(fmt::format("the archive cannot be read: {}", error_of(a.get())));
    while (true) {
      // The entry belongs to the reader and is reused for the next header, so whatever must
      // outlast this turn is copied out of it.
      archive_entry* entry = nullptr;
      int r = archive_read_next_header(a.get(), &entry);
      if (r == ARCHIVE_EOF) break;
      // A warning still delivers a usable entry; the other codes end the unpack.
      if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
        return base::fail(fmt::format("the archive is damaged: {}", error_of(a.get())));
      if (auto ok = unpack_entry(a.get(), entry); !ok) return ok;
    }
    // Checked before the flushes, so an archive that lacks the program does not cost a round of
    // disk writes.
    if (auto ok = require_program(); !ok) return ok;
    // Every file and folder was reached through folders only, and nothing unpacked later can
    // replace one: their paths lead where they were written.
    for (const auto& file : files_) {
      // Files are opened again here rather than kept open since they were written, so the number
      // of open descriptors does not grow with the archive.
      auto opened = open_file_at(root_, file, O_RDONLY | O_NOFOLLOW);
      if (!opened) return base::fail(fmt::format("cannot open \"{}\": {}", file, opened.error().text()));
      if (auto ok = sync_file(*opened); !ok)
        return base::fail(fmt::format("cannot flush \"{}\": {}", file, ok.error().text()));
    }
    // Flushing a file does not make its name durable; that takes a flush of the folder holding it.
    // A folder both made on the way and named by its own entry is listed twice and merely flushed
    // twice.
    for (const auto& folder : folders_) {
      auto dir = open_dir_at(root_, folder);
      if (!dir) return base::fail(fmt::format("cannot open the folder \"{}\": {}", folder, dir.error().text()));
      if (auto ok = sync_open_folder(*dir); !ok)
        return base::fail(fmt::format("cannot flush \"{}\": {}", folder, ok.error().text()));
    }
    if (auto ok = sync_open_folder(root_); !ok)
      return base::fail(fmt::format("cannot flush the unpacked folder: {}", ok.error().text()));
    return {};
  }

 private:
  static std::string error_of(archive* a) {
    // libarchive answers null when it has no text, and a std::string must not be built from null.
    const char* text = archive_error_string(a);
    return text != nullptr ? text : "unknown error";
  }

  // Opens the folder that holds the last piece, creating missing folders on the way.
  base::Result<File> open_parent(const std::vector<std::string>& pieces, std::string_view path) {
    // A second descriptor of the open root (no new open of a path), named as the root is.
    File dir(::fcntl(root_.fd(), F_DUPFD_CLOEXEC, 0), root_.path());
    if (!dir.is_open())
      return base::fail(fmt::format("cannot open the unpacked folder: {}", base::os_error_text(errno)));
    // Stops before the last piece: for "a/b/c" it opens "a", then "b" in it, and returns "b". A
    // single piece returns the copy of the root at once.
    for (size_t i = 0; i + 1 < pieces.size(); ++i) {
      auto next = open_dir_at(dir, pieces[i]);
      if (!next && next.error().is(ENOENT)) {
        // EEXIST means that the name appeared since the open above; the next open decides whether
        // it is a real folder.
        if (auto made = create_folder_at(dir, pieces[i], 0755); !made && !made.error().is(EEXIST))
          return base::fail(fmt::format("cannot make a folder for \"{}\": {}", path, made.error().text()));
        next = open_dir_at(dir, pieces[i]);
        // Recorded from the root on, as run opens it from there: for "a/b/c" at i = 1 this is
        // "a/b".
        if (next) folders_.push_back(joined(pieces, i + 1));
      }
      if (!next) {
        // A link or a file in the place of a folder shows up as one of these two codes under
        // kFolderFlags.
        if (next.error().is(ELOOP) || next.error().is(ENOTDIR))
          return base::fail(fmt::format("the archive's entry \"{}\" leads through a link or a file", path));
        return base::fail(fmt::format("cannot open the folder of \"{}\": {}", path, next.error().text()));
      }
      // The next piece is looked up in this descriptor, so the walk does not go back to a path
      // that may have changed.
      dir = std::move(*next);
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
    // A missing name becomes the empty path, which entry_pieces refuses.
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
    // Drops the set-id and sticky bits: 04755 becomes 0755.
    mode_t mode = archive_entry_perm(entry) & 0777;

    // Decided before the type, as a hard link's entry can look like that of a regular file.
    if (hardlink != nullptr) return unpack_hard_link(*parent, leaf, hardlink, path);
    switch (type) {
      case AE_IFDIR: {
        // Private until its mode is set below. EEXIST is accepted because an earlier entry may
        // have made this folder on the way to a file.
        if (auto made = create_folder_at(*parent, leaf, 0700); !made && !made.error().is(EEXIST))
          return base::fail(fmt::format("cannot make the folder \"{}\": {}", path, made.error().text()));
        auto dir = open_dir_at(*parent, leaf);
        if (!dir) return base::fail(fmt::format("the archive's entry \"{}\" is not a folder", path));
        // The owner keeps full access, so later entries can be written into the folder and the
        // flush can open it: 0555 becomes 0755.
        if (auto set = set_permissions(*dir, mode | S_IRWXU); !set)
          return base::fail(fmt::format("cannot set the mode of \"{}\": {}", path, set.error().text()));
        folders_.push_back(joined(*pieces, pieces->size()));
        return {};
      }
      case AE_IFREG:
        return unpack_file(a, *parent, leaf, mode, archive_entry_size(entry), path);
      case AE_IFLNK: {
        const char* target = archive_entry_symlink(entry);
        // The depth counts the folders above the link: "bin/run" has depth 1, so its target may
        // begin with one "..".
        if (target == nullptr || !link_stays_inside(target, pieces->size() - 1))
          return base::fail(fmt::format("the archive's link \"{}\" leads out of the install folder", path));
        // Links are not listed in files_: the flush opens with O_NOFOLLOW and would fail on them.
        if (auto made = symlink_at(target, *parent, leaf); !made)
          return base::fail(fmt::format("cannot make the link \"{}\": {}", path, made.error().text()));
        return {};
      }
      default:
        return base::fail(fmt::format("the archive's entry \"{}\" is not a file, folder or link", path));
    }
  }

  base::Result<void> unpack_file(archive* a, const File& parent, const std::string& leaf, mode_t mode,
                                 la_int64_t size_stated, const std::string& path) {
    // O_EXCL refuses any name that is there already, a link included, so a second entry with the
    // same path fails instead of writing over or through the first.
    auto opened = open_file_at(parent, leaf, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (!opened) return base::fail(fmt::format("cannot write \"{}\": {}", path, opened.error().text()));
    File& file = *opened;
    while (true) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      // Blocks carry their own offsets, since a sparse file's holes are skipped; ARCHIVE_EOF here
      // ends this entry's data, not the archive.
      int r = archive_read_data_block(a, &block, &size, &offset);
      if (r == ARCHIVE_EOF) break;
      if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
        return base::fail(fmt::format("the archive is damaged at \"{}\": {}", path, error_of(a)));
      // Must come before the cast below, which would turn -1 into an enormous offset.
      if (offset < 0) return base::fail(fmt::format("the archive is damaged at \"{}\": a negative offset", path));
      if (auto written = write_all_at(file, std::string_view(static_cast<const char*>(block), size),
                                      static_cast<uint64_t>(offset));
          !written) {
        return base::fail(fmt::format("cannot write \"{}\": {}", path, written.error().text()));
      }
    }
    // A sparse file may end in a hole: its length is the one the archive states.
    if (size_stated > 0) {
      // Data of 4096 bytes with a stated size of 8192 grows by a hole to 8192. With size 0 the new
      // file already has its length.
      if (auto cut = truncate_file(file, static_cast<uint64_t>(size_stated)); !cut)
        return base::fail(fmt::format("cannot write \"{}\": {}", path, cut.error().text()));
    }
    // Set after the data and on the descriptor, so the umask plays no part and a read-only mode
    // does not hinder the writing.
    if (auto set = set_permissions(file, mode); !set)
      return base::fail(fmt::format("cannot set the mode of \"{}\": {}", path, set.error().text()));
    // Writing back starts now; the flush waits for it once every file is written.
    (void)::sync_file_range(file.fd(), 0, 0, SYNC_FILE_RANGE_WRITE);
    files_.push_back(path);
    return {};
  }

  base::Result<void> unpack_hard_link(const File& parent, const std::string& leaf, std::string_view target,
                                      const std::string& path) {
    // A hard link's target is a path from the archive's root, not from the link's folder, so it
    // passes the same checks as an entry's path.
    auto pieces = entry_pieces(target);
    if (!pieces || pieces->empty())
      return base::fail(fmt::format("the archive's link \"{}\" leads out of the install folder", path));
    auto target_parent = open_parent(*pieces, target);
    if (!target_parent) return std::unexpected(std::move(target_parent.error()));
    auto info = lstat_at(*target_parent, pieces->back());
    // The lstat does not follow a link, so a symbolic link is no valid target even if it leads to
    // a regular file.
    if (!info || !info->is_regular())
      return base::fail(fmt::format("the archive's link \"{}\" names no file unpacked before", path));
    if (auto made = hard_link_at(*target_parent, pieces->back(), parent, leaf); !made)
      return base::fail(fmt::format("cannot make the link \"{}\": {}", path, made.error().text()));
    // Nothing to list for the flush: the link shares the data of a file that unpack_file listed,
    // and its name lives in the parent folder.
    return {};
  }

  // Links do not satisfy these checks: the marker and the program must be regular files and "bin"
  // a real folder.
  base::Result<void> require_program() {
    auto marker = lstat_at(root_, kInstallMarker);
    if (!marker || !marker->is_regular()) return base::fail(fmt::format("the archive holds no {}", kInstallMarker));
    auto bin = open_dir_at(root_, "bin");
    if (!bin) return base::fail("the archive holds no program bin/scrivlane");
    auto program = lstat_at(*bin, "scrivlane");
    if (!program || !program->is_regular()) return base::fail("the archive holds no program bin/scrivlane");
    return {};
  }

  File root_;
  std::vector<std::string> files_;    // relative paths of the files written, to flush
  std::vector<std::string> folders_;  // relative paths of the folders made
};

}  // namespace

base::Result<void> unpack_update_archive(std::string_view archive, const std::string& target) {
  // The flags apply to the target too: a link in its last piece is refused.
  auto root = open_file(target, kFolderFlags);
  if (!root) return base::fail(fmt::format("cannot open {}: {}", target, root.error().text()));
  return Unpacker(std::move(*root)).run(archive);
}

}  // namespace scrivlane::platform
