/*
 * Builds a discussion's shared state; the revision counter comes from the runtime looked up by the
 * member path, which must therefore be initialised first.
 */
#include "engines/live_discussion.h"

#include <utility>

#include "engines/discussion_runtime.h"

namespace scrivlane::engines {

LiveDiscussion::LiveDiscussion(std::string path_, std::string document_path_, discussions::record::DiscussionFile file)
    : path(std::move(path_)),
      document_path(std::move(document_path_)),
      committed_turn_revision(discussion_runtime(path)->committed_turn_revision),
      record(std::in_place, std::move(file)) {}

}  // namespace scrivlane::engines
