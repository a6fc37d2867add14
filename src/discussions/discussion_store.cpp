/*
 * Locates, loads and rewrites discussion records on disk, and reaches the live copy that a running
 * discussion keeps in memory. Ids are checked before a load builds a path from them. A rewrite
 * takes the discussion's io lock first and holds it to the end, with the link lock and then the
 * record lock taken briefly inside it; new code that needs several of these should keep that
 * order. Texts without a code and "rv:" texts are told apart on purpose, as the wire mapping
 * treats them differently.
 */
#include "discussions/discussion_store.h"

#include <errno.h>
#include <fcntl.h>

#include <fmt/format.h>

#include "base/path.h"
#include "base/time.h"
#include "engines/discussion_persistence.h"
#include "engines/discussion_runtime.h"
#include "engines/live_discussion.h"
#include "files/sidecar.h"
#include "journal/journal_append.h"
#include "journal/journal_event.h"
#include "platform/durable_file.h"

namespace scrivlane::discussions {

base::Result<void> validate_discussion_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return base::fail("invalid discussion id");
  for (char c : id) {
    // Neither a dot nor a slash passes, so an id joined to a folder always names a file directly
    // inside it.
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return base::fail("invalid discussion id");
  }
  return {};
}

base::Result<std::string> discussions_dir(std::string_view document_path) {
  auto sidecar = files::sidecar_dir(document_path);
  if (!sidecar) return base::fail("document has no parent directory");
  return base::join_path(*sidecar, "discussions");
}

std::string discussion_file_path(std::string_view folder, std::string_view id) {
  return base::join_path(folder, fmt::format("{}.json", id));
}

namespace {

// The whole regular file at `path` (no link followed, never blocking).
base::OsResult<std::string> read_record_bytes(const std::string& path) {
  auto file = platform::open_regular_file(path, O_RDONLY);
  if (!file) return std::unexpected(std::move(file.error()));
  return platform::read_all(*file);
}

}  // namespace

base::Result<record::DiscussionFile> load_discussion_file(std::string_view folder, std::string_view id) {
  if (auto valid = validate_discussion_id(id); !valid) return std::unexpected(std::move(valid.error()));
  auto bytes = read_record_bytes(discussion_file_path(folder, id));
  if (!bytes) {
    // A missing file gets a plain text, which becomes "invalid-target" on the wire; other read
    // failures keep the code "read-failed".
    if (bytes.error().is(ENOENT)) return base::fail("cannot read discussion: " + bytes.error().text());
    return base::fail_rv("read-failed", bytes.error().text());
  }
  auto file = record::DiscussionFile::from_json_slice(*bytes);
  if (!file) return base::fail_rv("read-failed", "the transcript is not valid JSON: " + file.error().text());
  // Catches a file that was copied or renamed: a record with id "a" stored as "b.json" is refused
  // when "b" is asked for.
  if (file->id != id) return base::fail("discussion id mismatch (file does not match its name)");
  return std::move(*file);
}

base::Result<void> rewrite_discussion_anchor(std::string_view document_path, record::DiscussionFile record,
                                             std::string_view anchor, std::string_view anchor_title) {
  auto folder = discussions_dir(document_path);
  if (!folder) return std::unexpected(std::move(folder.error()));
  const std::string path = discussion_file_path(*folder, record.id);

  auto runtime = engines::discussion_runtime(path);
  auto io = runtime->io_lock.lock();
  if (io.was_poisoned()) return base::fail("discussion io lock poisoned");
  // Checked under the io lock and counted as success: writing now would bring the deleted record's
  // file back.
  if (engines::discussion_tombstoned(*io, path)) return {};

  // The inner scope drops the link lock before the record lock is taken, while the shared pointer
  // keeps the discussion alive. A poisoned link leaves it null, and the rewrite then works from
  // the file.
  std::shared_ptr<engines::LiveDiscussion> live;
  {
    auto link = runtime->live.lock();
    if (!link.was_poisoned()) live = link->lock();
  }

  std::string old_anchor, old_title;
  if (live) {
    auto held = live->record.lock();
    if (held.was_poisoned()) return base::fail("discussion data poisoned");
    // The previous values are kept for the case that the write fails.
    old_anchor = std::exchange(held->anchor, std::string(anchor));
    old_title = std::exchange(held->anchor_title, std::string(anchor_title));
    held->updated_at = base::now_utc_timestamp();
    // Copies the record while it is locked, so that serializing and writing happen after the
    // record lock is released, under the io lock alone.
    record = *held;
  } else {
    // The caller loaded its record without the io lock: a save that came in between (a turn of an
    // engine that has since ended) is in the file, and is kept.
    if (auto bytes = read_record_bytes(path)) {
      auto current = record::DiscussionFile::from_json_slice(*bytes);
      // An unreadable, unparsable or mismatched file is no error here; the caller's record is then
      // the one that gets written.
      if (current && current->id == record.id) record = std::move(*current);
    }
    record.anchor = anchor;
    record.anchor_title = anchor_title;
    record.updated_at = base::now_utc_timestamp();
  }

  auto written = engines::write_discussion_file(path, record.serialize());
  // Memory was changed before the disk, so a failed write has to be undone. Only the two anchor
  // fields are put back, which leaves alone other changes made to the record since its lock was
  // released.
  if (!written && live) {
    auto held = live->record.lock();
    if (!held.was_poisoned()) {
      held->anchor = std::move(old_anchor);
      held->anchor_title = std::move(old_title);
    }
  }
  return written;
}

void record_reanchor_effect(std::string_view document_path, std::string_view node, std::string_view discussion_id) {
  nlohmann::json extra = nlohmann::json::object();
  extra["discussion"] = std::string(discussion_id);
  // The node goes in as the event's own argument; only the discussion id travels in `extra`.
  const nlohmann::json event = journal::make_journal_event("discuss-reanchor", node, std::move(extra));
  journal::append_journal_best_effort(document_path, std::span<const nlohmann::json>(&event, 1));
}

std::shared_ptr<engines::LiveDiscussion> live_discussion_for_path(std::string_view record_path) {
  auto runtime = engines::discussion_runtime(record_path);
  auto link = runtime->live.lock();
  if (link.was_poisoned()) return nullptr;
  // Locking the weak link yields null once the discussion is gone; otherwise the returned pointer
  // keeps it alive after the link lock is released.
  return link->lock();
}

// Takes the guard by value, so the caller gives up the lock by moving it in. The summary is built
// before the unlock because it reads the record behind the guard.
DiscussionSummary summarize_discussion_locked(HeldRecord held) {
  DiscussionSummary summary = DiscussionSummary::from_file(*held, false);
  held.unlock();
  return summary;
}

// Unlocks before the error is built, so the caller can return the result directly without still
// holding the record.
base::Error unlock_discussion_data(HeldRecord held) {
  held.unlock();
  return base::Error("discussion data poisoned");
}

}  // namespace scrivlane::discussions
