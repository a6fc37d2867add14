// The pane registry as the engines see it: the interface they declare below this room, answered by
// the managed `DiscussionPaneRegistry` through its own operations.
#pragma once

#include <memory>

#include "discussions/pane_registry.h"
#include "engines/pane_registry_access.h"

namespace scrivlane::discussions {

// An access that forwards each call to `registry` (kept alive by the access), with the origin
// read as the pane's key.
std::shared_ptr<engines::PaneRegistryAccess> make_pane_registry_access(
    std::shared_ptr<DiscussionPaneRegistry> registry);

}  // namespace scrivlane::discussions
