// What the bridge's request handler is bound to: the application handle (through which it reaches
// `DocState`, the snapshot delivery and the managed states), the one event emitter over that
// shell, and the published writing context it serves on GET /context.
#pragma once

#include <memory>

#include "client/published_context.h"
#include "ipc/event_emitter.h"
#include "platform/shell/shell.h"

namespace scrivlane::bridge {

struct BridgeContext {
  // The application; it outlives every request (the bridge keeps it alive through `keep` when the
  // shell is shared, as the start-up makes it).
  platform::Shell* app = nullptr;
  std::shared_ptr<platform::Shell> keep;
  // The events "v2-inject-delivery", "v2-inject-mask-state" and "v2-document-snapshot-changed".
  std::shared_ptr<ipc::EventEmitter> events;
  // The managed PublishedContext: the same object the context commands change.
  std::shared_ptr<client::PublishedContext> context;
};

}  // namespace scrivlane::bridge
