// Reading a journal incrementally: a cache slot that remembers the fold of what was read last.
//
// A journal is only ever appended to, so each of its two readers (the provenance report and the
// writing diary) keeps one process-wide `LedgerCache`: the state folded so far, the offset up to
// which the file was consumed (always just past a line feed), the file's device and inode, its
// stamp when it was read (size, modification and change times in nanoseconds) with the run of
// this process's own appends that stamp ended (own_journal_appends.h), and the SHA-256 digests of
// the first and of the last `window` bytes consumed. A later read folds only the bytes appended
// since when the file still matches: same path, parameter, device and inode, not shorter than the
// offset, both digests equal, and either the same stamp or the same run of own appends (only this
// process appended since). Anything else is read again from the start: a journal rewritten in
// place keeps no old fold, even with its size and both windows unchanged, and so does a journal
// that another process appended to. The entry holds digests, never file bytes. A last line
// without its line feed is folded into a copy of the state for the reply only, and read again
// next time.
//
// The journal lies in the document's sidecar folder, which may come from anywhere: the folder is
// not followed when it is a symbolic link, the file is opened without following a link at its
// path and without blocking, and only a regular file is read (a FIFO or a link to a device fails
// at once, as an input/output failure, instead of hanging or reading without end).
//
// Lock order: the caller's own locks, then the cache's lock (held for the whole read, the fold and
// the finishing step included; a reader that ends abnormally leaves it poisoned, and the next read
// drops the entry and starts over), then the journal's per-path lock (held while the file is
// opened and examined, and again for each chunk of at most `kLedgerChunk` new bytes read; never
// while a chunk is folded, so an append waits for a read of the file, not for the fold). An append
// made between two chunks is read with the chunks after it, as if the read had started later.
// Under the per-path lock the read asks the record of own appends (a leaf lock) for the run its
// stamp ends.
#pragma once

#include <fcntl.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/os_error.h"
#include "base/path.h"
#include "base/poison_mutex.h"
#include "base/sha256.h"
#include "files/path_lock.h"
#include "journal/own_journal_appends.h"
#include "platform/durable_file.h"

namespace scrivlane::journal {

inline constexpr uint64_t kLedgerWindow = 4096;
// The most new bytes one read of the journal takes into memory at a time, line remainders aside.
inline constexpr uint64_t kLedgerChunk = 524288;

template <class State>
struct LedgerCacheEntry {
  std::string journal_path;
  // A value the fold depends on (the diary's time-zone offset; 0 for provenance).
  int64_t parameter = 0;
  uint64_t device = 0;
  uint64_t inode = 0;
  // The file as the read that stored the entry found it, and the run of own appends that ended so.
  JournalStamp stamp{};
  uint64_t append_run = 0;
  // Bytes consumed: 0, or just past the last line feed folded.
  uint64_t offset = 0;
  base::Sha256Bytes head_digest{};
  base::Sha256Bytes tail_digest{};
  // The fold of every complete line before `offset`.
  State state{};
};

template <class State>
struct LedgerCache {
  explicit LedgerCache(uint64_t window_bytes = kLedgerWindow) : window(window_bytes) {}
  const uint64_t window;
  base::PoisonMutex<std::optional<LedgerCacheEntry<State>>> slot;
};

// Fills `n` bytes of `buffer` from the file's position, asking read(2) for at most 2,147,483,647
// bytes at a time; the end of the file before the buffer is full fails with "failed to fill
// whole buffer".
base::OsResult<void> read_exact_fd(platform::File& file, char* buffer, size_t n);

// Exactly `length` bytes at `offset` of the open file.
base::OsResult<std::string> read_at(platform::File& file, uint64_t offset, uint64_t length);

// Every byte from the file's position to its end, into a buffer sized once for the `expected`
// bytes that its size foretells (a file that grew meanwhile is read on to its new end; one that
// shrank gives what is there).
base::OsResult<std::string> read_to_end(platform::File& file, uint64_t expected);

// SHA-256 of `head` (fewer than `window` bytes already consumed) followed by the first
// window - head.size() bytes of `consumed` (all of them when there are fewer).
base::Sha256Bytes journal_prefix_digest(std::string_view head, uint64_t window, std::string_view consumed);

// SHA-256 of the last min(window, older.size() + newer.size()) bytes of `older` followed by `newer`.
base::Sha256Bytes journal_suffix_digest(std::string_view older, std::string_view newer, uint64_t window);

// Opens the journal at `journal_path` for reading as the header says: none when it (or its
// folder) does not exist; a symbolic link at either path, or anything but a regular file, fails.
base::OsResult<std::optional<platform::File>> open_journal_for_reading(std::string_view journal_path);

// Calls `fold(line)` for each complete line of `bytes` (those ending in a line feed), without the
// line feed and one carriage return right before it; returns the bytes after the last line feed.
template <class Fold>
std::string_view fold_complete_lines(std::string_view bytes, Fold&& fold) {
  size_t start = 0;
  for (;;) {
    const size_t nl = bytes.find('\n', start);
    if (nl == std::string_view::npos) return bytes.substr(start);
    size_t end = nl;
    if (end > start && bytes[end - 1] == '\r') --end;
    fold(bytes.substr(start, end - start));
    start = nl + 1;
  }
}

// One read of the journal at `journal_path` through `cache`: `fresh()` makes an empty state,
// `fold(state, line)` folds one line, `finish(const State&)` makes the reply. Answers the reply of
// an empty journal when the journal does not exist (the cache is then left empty, nothing is
// created), and the system's error when opening, examining or reading the file fails (the cache
// left empty).
template <class State, class Fresh, class Fold, class Finish>
auto read_journal_incremental(LedgerCache<State>& cache, std::string_view journal_path, int64_t parameter,
                              Fresh&& fresh, Fold&& fold, Finish&& finish)
    -> base::OsResult<decltype(finish(std::declval<const State&>()))> {
  auto guard = cache.slot.lock();
  if (guard.was_poisoned()) {
    guard->reset();
    cache.slot.clear_poison();
  }
  // The entry is folded where it lies, never moved (a state may keep pointers into itself, as the
  // replay's lookup memo does); every way out before the end leaves the cache empty.
  std::optional<LedgerCacheEntry<State>>& taken = *guard;
  struct EmptyUnlessKept {
    std::optional<LedgerCacheEntry<State>>& slot;
    bool keep = false;
    ~EmptyUnlessKept() {
      if (!keep) slot.reset();
    }
  } empty_unless_kept{taken};

  files::PathMutex path_mutex = files::path_lock(journal_path);
  std::unique_lock path_hold(*path_mutex);

  auto opened = open_journal_for_reading(journal_path);
  if (!opened) return std::unexpected(std::move(opened.error()));
  if (!*opened) {
    path_hold.unlock();
    return finish(fresh());
  }
  platform::File& file = **opened;
  auto info = platform::stat_file(file);
  if (!info) return std::unexpected(std::move(info.error()));
  auto stamp = journal_stamp(file);
  if (!stamp) return std::unexpected(std::move(stamp.error()));
  const uint64_t append_run = own_append_run(*stamp);

  const uint64_t window = cache.window;
  uint64_t start = 0;
  std::string head_window, tail_window;
  if (taken && base::same_path(taken->journal_path, journal_path) && taken->parameter == parameter &&
      taken->device == info->dev && taken->inode == info->ino &&
      (taken->stamp == *stamp || taken->append_run == append_run) && taken->offset <= info->size) {
    const uint64_t w = std::min(taken->offset, window);
    auto head = read_at(file, 0, w);
    if (!head) return std::unexpected(std::move(head.error()));
    auto tail = read_at(file, taken->offset - w, w);
    if (!tail) return std::unexpected(std::move(tail.error()));
    if (base::sha256(*head) == taken->head_digest && base::sha256(*tail) == taken->tail_digest) {
      start = taken->offset;
      head_window = std::move(*head);
      tail_window = std::move(*tail);
    } else {
      taken.reset();
    }
  } else {
    taken.reset();
  }

  if (auto sought = platform::seek_file(file, start); !sought) return std::unexpected(std::move(sought.error()));

  // The new bytes are read a chunk at a time into one buffer that the fold consumes before the
  // next chunk (the journal's lock is taken again for each read), so that a long journal is never
  // held whole. What a chunk leaves after its last line feed starts the buffer of the next.
  if (!taken) {
    taken.emplace();
    taken->state = fresh();
  }
  State& state = taken->state;
  const uint64_t expected = info->size - start;
  uint64_t consumed = 0;  // bytes of complete lines folded
  const uint64_t head_room = start < window ? window - head_window.size() : 0;
  std::string head_more;  // the first head_room of them
  std::string buffer;
  size_t carry = 0;  // bytes at the start of `buffer` after the last line feed folded
  for (;;) {
    if (!path_hold.owns_lock()) path_hold.lock();
    const uint64_t left = expected > consumed + carry ? expected - consumed - carry : 0;
    const size_t room = static_cast<size_t>(std::clamp<uint64_t>(left, kLedgerWindow, kLedgerChunk));
    size_t got = 0;
    std::optional<base::OsError> failed;
    // Not zero-filled first: the reads write every byte that is kept.
    buffer.resize_and_overwrite(carry + room, [&](char* data, size_t n) {
      while (carry + got < n) {
        auto read = platform::read_some(file, data + carry + got, n - carry - got);
        if (!read) {
          failed = std::move(read.error());
          break;
        }
        if (*read == 0) break;
        got += *read;
      }
      return carry + got;
    });
    if (failed) return std::unexpected(std::move(*failed));
    const bool at_end = carry + got < carry + room;
    if (at_end) {
      (void)file.close();
    }
    path_hold.unlock();
    const std::string_view bytes = buffer;
    const std::string_view partial = fold_complete_lines(bytes, [&](std::string_view line) { fold(state, line); });
    const std::string_view complete = bytes.substr(0, bytes.size() - partial.size());
    if (head_more.size() < head_room) {
      head_more.append(complete.substr(0, std::min<uint64_t>(head_room - head_more.size(), complete.size())));
    }
    if (complete.size() >= window) {
      tail_window.assign(complete.substr(complete.size() - window));
    } else if (!complete.empty()) {
      tail_window.append(complete);
      if (tail_window.size() > window) tail_window.erase(0, tail_window.size() - window);
    }
    consumed += complete.size();
    if (!complete.empty()) buffer.erase(0, complete.size());
    carry = buffer.size();
    if (at_end) break;
  }
  const std::string_view partial = buffer;

  LedgerCacheEntry<State>& entry = *taken;
  entry.journal_path.assign(journal_path);
  entry.parameter = parameter;
  entry.device = info->dev;
  entry.inode = info->ino;
  entry.stamp = *stamp;
  entry.append_run = append_run;
  entry.offset = start + consumed;
  if (start < window) entry.head_digest = journal_prefix_digest(head_window, window, head_more);
  entry.tail_digest = journal_suffix_digest(tail_window, {}, window);

  auto reply = [&] {
    if (partial.empty()) return finish(std::as_const(state));
    State copy = state;
    fold(copy, partial);
    return finish(std::as_const(copy));
  }();
  empty_unless_kept.keep = true;
  return reply;
}

}  // namespace scrivlane::journal
