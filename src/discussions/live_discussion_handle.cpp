/*
 * Finds or builds the shared in-memory record of a discussion file. The io lock is held from the
 * lookup to the new link, so two callers for one path cannot each build their own.
 */
#include "discussions/live_discussion_handle.h"

#include <algorithm>
#include <string>
#include <utility>

#include "discussions/discussion_store.h"
#include "engines/discussion_runtime.h"

namespace scrivlane::discussions {

base::Result<std::shared_ptr<engines::LiveDiscussion>> live_discussion_handle(std::string_view folder,
                                                                              std::string_view document_path,
                                                                              std::string_view id) {
  const std::string path = discussion_file_path(folder, id);
  auto runtime = engines::discussion_runtime(path);
  auto io = runtime->io_lock.lock();
  if (io.was_poisoned()) return base::fail("discussion io lock poisoned");
  {
    auto link = runtime->live.lock();
    if (!link.was_poisoned()) {
      // The link does not own the record, so this yields null once the last holder has let go, and
      // the file is read again.
      if (auto live = link->lock()) return live;
    }
  }
  auto file = load_discussion_file(folder, id);
  if (!file) return std::unexpected(std::move(file.error()));
  const auto assistant_turns = static_cast<uint64_t>(std::count_if(
      file->turns.begin(), file->turns.end(), [](const record::Turn& turn) { return turn.role == "assistant"; }));
  // Raised before the record is linked, so whoever finds it through the link also finds a revision
  // that covers its turns.
  engines::raise_turn_revision(*runtime->committed_turn_revision, assistant_turns);
  auto live = std::make_shared<engines::LiveDiscussion>(path, std::string(document_path), std::move(*file));
  {
    auto link = runtime->live.lock();
    *link = live;
  }
  return live;
}

}  // namespace scrivlane::discussions
