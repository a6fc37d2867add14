#include "discussions/discussion_closing.h"

#include <string>

#include "discussions/engine_ownership.h"
#include "engines/pending_close.h"

namespace scrivlane::discussions {

base::Result<void> mark_discussion_closing(engines::LiveDiscussion& live, std::string_view outcome,
                                           const PaneKey& origin) {
  auto close = live.close.lock();
  if (close.was_poisoned()) return base::fail("discussion close lock poisoned");
  if (close->has_value()) return base::fail("discussion is closing");
  *close = engines::PendingClose{std::string(outcome), origin_of(origin), engines::kDetachedOwnerToken};
  return {};
}

base::Result<void> clear_discussion_closing(engines::LiveDiscussion& live, std::string_view outcome) {
  auto close = live.close.lock();
  if (close.was_poisoned()) return base::fail("discussion close lock poisoned");
  close->reset();
  return engines::apply_close_outcome(live, outcome);
}

}  // namespace scrivlane::discussions
