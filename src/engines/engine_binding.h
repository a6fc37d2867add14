// The stream bindings a discussion's runtime keeps for its launched engines.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace scrivlane::engines {

struct DiscussionRuntime;
struct EventOwner;
struct LiveDiscussion;
struct StreamGate;

// One launched engine of a discussion, keyed by its owner token in the runtime's stream registry.
// Live while both weak references still reach their objects.
struct EngineBinding {
  std::weak_ptr<StreamGate> stream_gate;
  std::weak_ptr<LiveDiscussion> discussion;
  std::shared_ptr<EventOwner> event_owner;
};

using StreamRegistry = std::map<uint64_t, EngineBinding>;

// A live binding held strongly by whoever collected it.
struct LiveEngineBinding {
  std::shared_ptr<StreamGate> stream_gate;
  std::shared_ptr<LiveDiscussion> discussion;
  uint64_t owner_token = 0;
  std::shared_ptr<EventOwner> event_owner;
};

// Under the runtime's stream registry lock (poisoning ignored, taken alone): the live bindings in
// owner-token order, and every binding whose stream gate or live discussion is gone removed from
// the registry.
std::vector<LiveEngineBinding> collect_live_engine_bindings(DiscussionRuntime& runtime);

}  // namespace scrivlane::engines
