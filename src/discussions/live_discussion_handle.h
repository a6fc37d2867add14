// The live in-memory record of a discussion, taken from memory when one is linked and from its file
// otherwise.
#pragma once

#include <memory>
#include <string_view>

#include "base/error.h"
#include "engines/live_discussion.h"

namespace scrivlane::discussions {

// The live discussion of "{folder}/{id}.json" for the document `document_path`, under the
// runtime's io lock ("discussion io lock poisoned") held to the end: the one the runtime still
// links (a poisoned link lock counts as none), else a new one made of the loaded record
// (load_discussion_file's texts pass on), with the runtime's committed turn revision raised to at
// least its count of assistant turns, and linked as the runtime's live discussion.
base::Result<std::shared_ptr<engines::LiveDiscussion>> live_discussion_handle(std::string_view folder,
                                                                              std::string_view document_path,
                                                                              std::string_view id);

}  // namespace scrivlane::discussions
