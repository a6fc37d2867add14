// What an engine's threads and its launch use of the application: the event emitter of the
// application handle, the engines' managed state and, when the shell manages one, the document
// state. Copied into every engine thread; the shared references keep what they name alive for
// as long as a detached thread still runs.
#pragma once

#include <memory>

#include "engines/discuss_state.h"
#include "ipc/event_emitter.h"

namespace scrivlane::store {
class DocState;
}

namespace scrivlane::engines {

struct EngineHost {
  std::shared_ptr<ipc::EventEmitter> events;
  std::shared_ptr<DiscussState> discuss;
  // Null while no document state is managed: a recovery then finds no open document.
  std::shared_ptr<store::DocState> doc_state;
};

}  // namespace scrivlane::engines
