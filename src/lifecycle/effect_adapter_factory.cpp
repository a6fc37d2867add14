#include "lifecycle/effect_adapter_factory.h"

#include "lifecycle/completing_effect_adapter.h"

namespace scrivlane::lifecycle {

// Until the effect bodies are built, every planned effect completes without changing anything.
std::shared_ptr<LifecycleEffectAdapter> make_lifecycle_effect_adapter(platform::Shell&,
                                                                      std::shared_ptr<ipc::EventEmitter>) {
  return std::make_shared<CompletingEffectAdapter>();
}

}  // namespace scrivlane::lifecycle
