/*
 * Supplies the file reads, window digests and opening step on which the incremental journal read
 * is built. The reads share the file's position: read_at moves it and leaves it past the bytes it
 * read, so a caller must seek again before reading on from elsewhere. System failures come back as
 * error values, and a missing journal as an empty optional.
 */
#include "journal/ledger_cache.h"

#include <cerrno>
#include <optional>

namespace scrivlane::journal {

namespace {
constexpr size_t kMaxRead = 2147483647;
}

base::OsResult<void> read_exact_fd(platform::File& file, char* buffer, size_t n) {
  while (n > 0) {
    auto got = platform::read_some(file, buffer, std::min(n, kMaxRead));
    if (!got) return std::unexpected(std::move(got.error()));
    // A read of zero bytes means end of file; without this exit n would stop shrinking and the
    // loop would never end.
    if (*got == 0) return std::unexpected(base::OsError::from_message("failed to fill whole buffer"));
    buffer += *got;
    n -= *got;
  }
  return {};
}

base::OsResult<std::string> read_to_end(platform::File& file, uint64_t expected) {
  std::string out;
  std::optional<base::OsError> failed;
  // Not zero-filled first: the reads write every byte that is kept.
  out.resize_and_overwrite(static_cast<size_t>(expected), [&](char* buffer, size_t n) {
    size_t got = 0;
    while (got < n) {
      auto read = platform::read_some(file, buffer + got, std::min(n - got, kMaxRead));
      if (!read) {
        failed = std::move(read.error());
        // The callback can only return a length, so the error leaves through `failed` and the
        // string is cut to nothing.
        return size_t{0};
      }
      if (*read == 0) break;
      got += *read;
    }
    return got;
  });
  if (failed) return std::unexpected(std::move(*failed));
  // A short result means the end was already met; a full one needs the loop below, which also
  // catches growth.
  if (out.size() < expected) return out;
  char chunk[16384];
  for (;;) {
    auto read = platform::read_some(file, chunk, sizeof chunk);
    if (!read) return std::unexpected(std::move(read.error()));
    if (*read == 0) return out;
    out.append(chunk, *read);
  }
}

base::OsResult<std::string> read_at(platform::File& file, uint64_t offset, uint64_t length) {
  std::string buffer(length, '\0');
  if (auto sought = platform::seek_file(file, offset); !sought) return std::unexpected(std::move(sought.error()));
  if (auto filled = read_exact_fd(file, buffer.data(), buffer.size()); !filled) {
    return std::unexpected(std::move(filled.error()));
  }
  return buffer;
}

base::Sha256Bytes journal_prefix_digest(std::string_view head, uint64_t window, std::string_view consumed) {
  base::Sha256 hasher;
  hasher.update(head);
  // Window 4, head "ab" and consumed "cdef" give room 2, hashing "abcd". The comparison keeps the
  // unsigned subtraction from wrapping.
  const uint64_t room = window > head.size() ? window - head.size() : 0;
  hasher.update(consumed.substr(0, std::min<uint64_t>(room, consumed.size())));
  return hasher.finish();
}

base::Sha256Bytes journal_suffix_digest(std::string_view older, std::string_view newer, uint64_t window) {
  if (newer.size() >= window) return base::sha256(newer.substr(newer.size() - window));
  // Window 4, older "abcd" and newer "ef" take 2 bytes from older, hashing "cdef".
  const uint64_t from_older = std::min<uint64_t>(window - newer.size(), older.size());
  base::Sha256 hasher;
  hasher.update(older.substr(older.size() - from_older));
  hasher.update(newer);
  return hasher.finish();
}

base::OsResult<std::optional<platform::File>> open_journal_for_reading(std::string_view journal_path) {
  auto folder_path = base::path_parent(journal_path);
  auto name = base::path_file_name(journal_path);
  if (!folder_path || !name) return std::unexpected(base::OsError::from_errno(EINVAL));
  // O_NOFOLLOW guards only the last path component, the folder itself. The file is then opened
  // relative to this handle, so a folder renamed in between cannot redirect it.
  auto folder = platform::open_file(folder_path->empty() ? "." : *folder_path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (!folder) {
    if (folder.error().code == ENOENT) return std::nullopt;
    return std::unexpected(std::move(folder.error()));
  }
  auto file = platform::open_regular_file_at(*folder, *name, O_RDONLY);
  if (!file) {
    if (file.error().code == ENOENT) return std::nullopt;
    return std::unexpected(std::move(file.error()));
  }
  return std::optional<platform::File>(std::move(*file));
}

}  // namespace scrivlane::journal
