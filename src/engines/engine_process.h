// One running engine of a discussion, shared by the engine registry and everyone who drives or
// stops it. Until engines launch, the record holds only what re-anchoring needs: the process
// lock and the live discussion.
#pragma once

#include <memory>

#include "base/poison_mutex.h"
#include "engines/live_discussion.h"

namespace scrivlane::engines {

struct EngineProcess {
  explicit EngineProcess(std::shared_ptr<LiveDiscussion> live) : discussion(std::move(live)) {}

  // The process lock ("discussion process lock poisoned"): after the discussion's engine lock and
  // before its io lock; the registry lock may be taken inside it, never around it.
  base::PoisonMutex<> process_lock;
  // The discussion the engine runs for; fixed at launch.
  const std::shared_ptr<LiveDiscussion> discussion;
};

}  // namespace scrivlane::engines
