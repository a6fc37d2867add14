/*
 * Files a failed close under its document session, so that a later teardown can find it.
 */
#include "engines/deferred_closes.h"

#include <utility>

#include "base/path.h"
#include "engines/discuss_state.h"

namespace scrivlane::engines {

void finish_open_bindings(DiscussState& state, uint64_t session, uint64_t owner_token, std::shared_ptr<StreamGate> gate,
                          std::shared_ptr<LiveDiscussion> live) {
  // Built first, because live is moved into the map entry below.
  DeferredCloseKey key{base::path_key(live->path), owner_token};
  auto closes = state.deferred_closes.lock();
  (*closes)[session].insert_or_assign(std::move(key), DeferredClose{std::move(gate), std::move(live), owner_token});
}

}  // namespace scrivlane::engines
