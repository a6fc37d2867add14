/*
 * Walks the stream registry once under its lock, pinning each entry through its weak references
 * and dropping those that no longer resolve.
 */
#include "engines/engine_binding.h"

#include "engines/discussion_runtime.h"

namespace scrivlane::engines {

std::vector<LiveEngineBinding> collect_live_engine_bindings(DiscussionRuntime& runtime) {
  std::vector<LiveEngineBinding> live;
  auto registry = runtime.stream_registry.lock();
  for (auto it = registry->begin(); it != registry->end();) {
    auto gate = it->second.stream_gate.lock();
    auto discussion = it->second.discussion.lock();
    if (!gate || !discussion) {
      // erase returns the next entry, so this path must not advance the iterator again.
      it = registry->erase(it);
      continue;
    }
    live.push_back(LiveEngineBinding{std::move(gate), std::move(discussion), it->first, it->second.event_owner});
    ++it;
  }
  return live;
}

}  // namespace scrivlane::engines
