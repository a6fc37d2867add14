// The one place where the application's lifecycle effect adapter is built: the setup step calls
// it once and hands the adapter to the effect planner.
#pragma once

#include <memory>

#include "ipc/event_emitter.h"
#include "lifecycle/effect_types.h"
#include "platform/shell/shell.h"

namespace scrivlane::lifecycle {

// The adapter through which the post-commit effects reach the managed states of `app`, its
// file-access scope, the application folder and `events` (the shell-backed event emitter).
std::shared_ptr<LifecycleEffectAdapter> make_lifecycle_effect_adapter(platform::Shell& app,
                                                                      std::shared_ptr<ipc::EventEmitter> events);

}  // namespace scrivlane::lifecycle
