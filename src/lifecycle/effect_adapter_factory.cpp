/*
 * Builds the shell-backed adapter and returns it as its interface, so that callers don't depend on
 * the concrete class.
 */
#include "lifecycle/effect_adapter_factory.h"

#include "lifecycle/lifecycle_effect_adapter.h"

namespace scrivlane::lifecycle {

std::shared_ptr<LifecycleEffectAdapter> make_lifecycle_effect_adapter(platform::Shell& app,
                                                                      std::shared_ptr<ipc::EventEmitter> events) {
  return std::make_shared<ShellLifecycleEffectAdapter>(app, std::move(events));
}

}  // namespace scrivlane::lifecycle
