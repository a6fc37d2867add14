// The shared in-memory form of one open discussion: its record, held while the discussion has a
// running engine or an active pane, and shared by the engine's threads and the commands.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "base/poison_mutex.h"
#include "discussions/record/discussion_file.h"
#include "engines/event_owner.h"

namespace scrivlane::engines {

// The owner token of a close request that waits for the next engine of its discussion.
inline constexpr uint64_t kDetachedOwnerToken = std::numeric_limits<uint64_t>::max();

// A request to end the discussion once its engine's current work is done.
struct PendingClose {
  // The state to record: "closed", "distilled" or "discarded".
  std::string outcome;
  // The pane that asked, when known.
  std::optional<V2OriginWire> origin;
  // The engine generation the request belongs to; kDetachedOwnerToken while detached.
  uint64_t owner_token = 0;

  friend bool operator==(const PendingClose&, const PendingClose&) = default;
};

struct LiveDiscussion {
  LiveDiscussion(std::string path, std::string document_path, discussions::record::DiscussionFile file);

  // The record file ("{id}.json" in the document's discussions folder) and the document, in the
  // form the document was opened with.
  const std::string path;
  const std::string document_path;
  // Shared with the discussion's runtime (discussion_runtime.h).
  const std::shared_ptr<std::atomic<uint64_t>> committed_turn_revision;
  // The discussion lock over the record. Never held during file input or output. Inside the
  // runtime's io lock when both are held. Its poison is reported as "discussion state lock
  // poisoned" by persist_discussion.
  base::PoisonMutex<discussions::record::DiscussionFile> record;
  // The close lock over the discussion's pending close ("discussion close lock poisoned"): after
  // the stream gate, before the io lock and the discussion lock.
  base::PoisonMutex<std::optional<PendingClose>> close;
};

}  // namespace scrivlane::engines
