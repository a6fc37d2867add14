/*
 * Writes a live discussion's record to its file unless the discussion was deleted.
 * persist_discussion holds the runtime's io lock from the tombstone check to the end of the write,
 * so saves that share a runtime run one after another. The record lock is taken inside the io lock
 * and only for the copy, so slow disk work does not block users of the record.
 */
#include "engines/discussion_persistence.h"

#include <string>

#include "base/path.h"
#include "base/time.h"
#include "files/durable_write.h"
#include "platform/durable_file.h"

namespace scrivlane::engines {

namespace {

std::string staging_path(std::string_view path) {
  std::string out(path);
  size_t slash = out.rfind('/');
  size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = out.rfind('.');
  // A dot in a folder name or at the start of the file name is no extension: "/x/d1.json" gives
  // "/x/d1.json.tmp~", and "/a.b/c" gives "/a.b/c.json.tmp~".
  if (dot != std::string::npos && dot > name_start) out.resize(dot);
  return out + ".json.tmp~";
}

}  // namespace

base::Result<void> persist_discussion(LiveDiscussion& live) {
  auto runtime = discussion_runtime(live.path);
  auto io = runtime->io_lock.lock();
  if (io.was_poisoned()) return base::fail("discussion io lock poisoned");
  if (discussion_tombstoned(*io, live.path)) return {};
  discussions::record::DiscussionFile copy;
  {
    auto record = live.record.lock();
    if (record.was_poisoned()) return base::fail("discussion state lock poisoned");
    record->updated_at = base::now_utc_timestamp();
    copy = *record;
  }
  return write_discussion_file(live.path, copy.serialize());
}

void save_discussion_quietly(LiveDiscussion& live) { (void)persist_discussion(live); }

bool discussion_tombstoned(DiscussionIo& io, std::string_view path) {
  if (!io.deleted) return false;
  if (platform::stat_path(path)) {
    io.deleted = false;
    return false;
  }
  return true;
}

base::Result<void> write_discussion_file(std::string_view path, std::string_view bytes) {
  const std::string staging = staging_path(path);
  if (auto parent = base::path_parent(path); parent && !parent->empty()) {
    if (auto made = files::create_record_folder(*parent); !made) {
      return base::fail_rv("write-failed", made.error().text());
    }
  }
  if (auto written = files::write_file_durably(path, staging, bytes); !written) {
    (void)platform::unlink_path(staging);
    return base::fail_rv("write-failed", written.error().text());
  }
  return {};
}

}  // namespace scrivlane::engines
