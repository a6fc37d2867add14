// The one process-wide runtime record of each discussion file: the locks that serialise the
// discussion's engine stops and file writes, its tombstone, its stream registry, its stop count, the link to its live
// discussion and its committed turn revision.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "base/poison_mutex.h"
#include "engines/engine_binding.h"

namespace scrivlane::engines {

struct LiveDiscussion;

// What the io lock guards.
struct DiscussionIo {
  // The tombstone: set while the discussion file was deleted by this process.
  bool deleted = false;
};

struct DiscussionRuntime {
  const std::shared_ptr<std::atomic<uint64_t>> committed_turn_revision = std::make_shared<std::atomic<uint64_t>>(0);
  // Serialises stopping and recovering the discussion's engine ("discussion engine lock
  // poisoned"). Outermost of the discussion's locks.
  base::PoisonMutex<> engine_lock;
  // Serialises every write, rewrite and removal of the discussion file ("discussion io lock
  // poisoned"); held from before the tombstone test until the write is done. Taken before the
  // discussion lock of the live discussion.
  base::PoisonMutex<DiscussionIo> io_lock;
  // One binding per launched engine, by owner token ("discussion stream registry poisoned");
  // taken alone.
  base::PoisonMutex<StreamRegistry> stream_registry;
  // Raised by every stop of an engine of this discussion.
  std::atomic<uint64_t> stop_count{0};
  // The link lock over the live discussion, taken alone or inside the io lock, only to read or
  // set the link. A poisoned link lock counts as no live discussion.
  base::PoisonMutex<std::weak_ptr<LiveDiscussion>> live;
};

// The turn revision a committed turn reports: adds 1 to `counter` atomically and answers the new
// value; a counter at 2^64-1 stays there (and 2^64-1 is the answer).
uint64_t advance_turn_revision(std::atomic<uint64_t>& counter);
// Raises `counter` atomically to at least `at_least`; never lowers it.
void raise_turn_revision(std::atomic<uint64_t>& counter, uint64_t at_least);
// The revision the turn under way will commit: the counter plus 1, 2^64-1 when already there.
uint64_t next_turn_revision(const std::atomic<uint64_t>& counter);

// The runtime of the discussion file `path`, created on first request and kept for the life of
// the process. Paths are compared component by component ("a//b.json" and "a/b.json" share one
// record). Never fails; the map's lock is held only to find or create the record.
std::shared_ptr<DiscussionRuntime> discussion_runtime(std::string_view path);

// A shared reference to every runtime record created so far, in path order; the map's lock is
// held only while they are copied.
std::vector<std::shared_ptr<DiscussionRuntime>> discussion_runtimes();

}  // namespace scrivlane::engines
