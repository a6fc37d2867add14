#include "discussions/discussion_store.h"

#include <fmt/format.h>

#include "base/path.h"
#include "base/time.h"
#include "engines/discussion_persistence.h"
#include "engines/discussion_runtime.h"
#include "engines/live_discussion.h"
#include "files/sidecar.h"

namespace scrivlane::discussions {

base::Result<void> validate_discussion_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return base::fail("invalid discussion id");
  for (char c : id) {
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

base::Result<void> rewrite_discussion_anchor(std::string_view document_path, record::DiscussionFile record,
                                             std::string_view anchor, std::string_view anchor_title) {
  auto folder = discussions_dir(document_path);
  if (!folder) return std::unexpected(std::move(folder.error()));
  const std::string path = base::join_path(*folder, fmt::format("{}.json", record.id));

  auto runtime = engines::discussion_runtime(path);
  auto io = runtime->io_lock.lock();
  if (io.was_poisoned()) return base::fail("discussion io lock poisoned");
  if (engines::discussion_tombstoned(*io, path)) return {};

  std::shared_ptr<engines::LiveDiscussion> live;
  {
    auto link = runtime->live.lock();
    if (!link.was_poisoned()) live = link->lock();
  }

  std::string old_anchor, old_title;
  if (live) {
    auto held = live->record.lock();
    if (held.was_poisoned()) return base::fail("discussion data poisoned");
    old_anchor = std::exchange(held->anchor, std::string(anchor));
    old_title = std::exchange(held->anchor_title, std::string(anchor_title));
    held->updated_at = base::now_utc_timestamp();
    record = *held;
  } else {
    record.anchor = anchor;
    record.anchor_title = anchor_title;
    record.updated_at = base::now_utc_timestamp();
  }

  auto written = engines::write_discussion_file(path, record.serialize());
  if (!written && live) {
    auto held = live->record.lock();
    if (!held.was_poisoned()) {
      held->anchor = std::move(old_anchor);
      held->anchor_title = std::move(old_title);
    }
  }
  return written;
}

}  // namespace scrivlane::discussions
