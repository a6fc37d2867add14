// The closes whose application failed when their engine's stream ended, kept for the teardown of
// their document session.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "base/poison_mutex.h"

namespace scrivlane::engines {

struct DiscussState;
struct LiveDiscussion;
struct StreamGate;

struct DeferredClose {
  std::shared_ptr<StreamGate> stream_gate;
  std::shared_ptr<LiveDiscussion> discussion;
  uint64_t owner_token = 0;
};

// Key of one deferred close within its session: the discussion file path, in its component form
// (base::path_key, so that "a//b.json" and "a/b.json" are one key), and the owner token.
using DeferredCloseKey = std::pair<std::string, uint64_t>;

// Document session -> key -> the deferred close. Behind its own lock, which may be taken while a
// stream gate and a close lock are held; nothing is taken inside it.
using DeferredCloseMap = std::map<uint64_t, std::map<DeferredCloseKey, DeferredClose>>;
using DeferredCloses = base::PoisonMutex<DeferredCloseMap>;

// Records (gate, live, owner token) under `session` and the key of the discussion's path and
// `owner_token`, creating the session's table when missing and replacing an entry with the same
// key. The lock's poisoning is ignored.
void finish_open_bindings(DiscussState& state, uint64_t session, uint64_t owner_token, std::shared_ptr<StreamGate> gate,
                          std::shared_ptr<LiveDiscussion> live);

}  // namespace scrivlane::engines
