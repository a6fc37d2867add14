#include "journal/journal_append.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>
#include <optional>

#include "base/path.h"
#include "files/path_lock.h"
#include "files/sidecar.h"
#include "journal/journal_event.h"
#include "journal/last_journal_error.h"
#include "journal/own_journal_appends.h"
#include "platform/durable_file.h"

namespace scrivlane::journal {

namespace {

using base::OsError;

// True when the byte before `length` is a line feed. Needs length > 0.
base::OsResult<bool> ends_with_line_feed(platform::File& file, uint64_t length) {
  if (::lseek(file.fd(), static_cast<off_t>(length - 1), SEEK_SET) < 0) {
    return base::os_fail(OsError::last());
  }
  char last = 0;
  auto n = platform::read_some(file, &last, 1);
  if (!n) return std::unexpected(std::move(n.error()));
  // A file cut shorter meanwhile has no torn line of ours to mend.
  return *n == 0 || last == '\n';
}

}  // namespace

std::string journal_write_error(const OsError& error) { return "journal write failed: " + error.text(); }

base::Result<void> append_journal_jsonl(std::string_view document_path, std::span<const nlohmann::json> events) {
  if (events.empty()) return {};
  auto sidecar = files::sidecar_dir(document_path);
  if (!sidecar) return base::fail("document has no parent directory");
  auto folder = files::open_sidecar_dir(*sidecar);
  if (!folder) return base::fail("cannot create sidecar dir: " + folder.error().text());
  std::string journal_path = base::join_path(*sidecar, kJournalFileName);

  std::string lines;
  for (const nlohmann::json& event : events) append_journal_line(lines, event);

  files::PathMutex path_mutex = files::path_lock(journal_path);
  std::lock_guard hold(*path_mutex);

  auto file = platform::open_regular_file_at(*folder, kJournalFileName, O_RDWR | O_APPEND | O_CREAT, 0666);
  if (!file) return base::fail("cannot open journal: " + file.error().text());
  auto info = platform::stat_file(*file);
  if (!info) return base::fail("cannot open journal: " + info.error().text());
  const uint64_t length = info->size;

  if (length > 0) {
    auto whole = ends_with_line_feed(*file, length);
    if (!whole) return base::fail("cannot open journal: " + whole.error().text());
    // The last line was torn: end it, so that it does not swallow the first new line.
    if (!*whole) lines.insert(lines.begin(), '\n');
  }

  // The stamps around the write let the journal's readers tell this growth from foreign writes.
  auto before = journal_stamp(*file);
  size_t ours = 0;
  auto written = platform::write_all(*file, lines, &ours);
  if (!written) {
    auto now = platform::stat_file(*file);
    // Cut back only our own bytes: when anything else was appended before or after them, the
    // file's size is no longer the old length plus what this append wrote, and nothing is cut.
    if (ours > 0 && now && now->size == length + ours) {
      (void)platform::truncate_file(*file, length);
    }
    return base::fail(journal_write_error(written.error()));
  }
  if (auto after = journal_stamp(*file); before && after) note_own_journal_append(*before, *after);
  return {};
}

void append_journal_best_effort(std::string_view document_path, std::span<const nlohmann::json> events) {
  auto appended = append_journal_jsonl(document_path, events);
  if (!appended) store_last_journal_error(appended.error().text());
}

}  // namespace scrivlane::journal
