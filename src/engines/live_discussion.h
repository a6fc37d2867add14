// The shared in-memory form of one open discussion: its record, held while the discussion has a
// running engine or an active pane, and shared by the engine's threads and the commands.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "base/poison_mutex.h"
#include "discussions/record/discussion_file.h"

namespace scrivlane::engines {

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
};

}  // namespace scrivlane::engines
