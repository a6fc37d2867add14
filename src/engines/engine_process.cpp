#include "engines/engine_process.h"

#include <utility>

#include "engines/discussion_runtime.h"

namespace scrivlane::engines {

EngineProcess::EngineProcess(std::shared_ptr<LiveDiscussion> live, uint64_t owner_token_,
                             std::optional<V2OriginWire> owner_pane_, std::optional<platform::ChildProcess> child)
    : process_lock(std::in_place, EngineChild{std::move(child)}),
      discussion(std::move(live)),
      owner_token(owner_token_),
      owner_pane(std::move(owner_pane_)),
      event_owner(std::make_shared<EventOwner>(owner_pane)) {}

void EngineProcess::kill(EngineChild& locked) {
  if (discussion) discussion_runtime(discussion->path)->stop_count.fetch_add(1, std::memory_order_acq_rel);
  if (!locked.child) return;
  platform::ChildProcess& child = *locked.child;
  // kill() and wait() do nothing again once the child was reaped: the stored status answers.
  child.kill();
  child.close_stdin();
  (void)child.wait();
}

}  // namespace scrivlane::engines
