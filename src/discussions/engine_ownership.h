// Which pane may act on a running engine, and taking an engine out of the registry on behalf of
// its owner.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "discussions/pane_registry.h"
#include "engines/discuss_state.h"
#include "engines/engine_process.h"

namespace scrivlane::discussions {

// The pane key of an engine-side origin, and back.
PaneKey pane_key_of(const engines::V2OriginWire& origin);
engines::V2OriginWire origin_of(const PaneKey& key);

// True when no owner is given; false when the engine was launched by no pane; otherwise whether
// the launching pane is `owner` (clientRun, sequence and session all equal).
bool engine_owned_by(const engines::EngineProcess& engine, const std::optional<PaneKey>& owner);

// The running engine of `id`, taken out of the registry when it belongs to the caller: it runs for
// `document_path` (compared component by component) and, when `owner` is given, was launched by
// that pane. None when no engine runs, or when another engine replaced it meanwhile (the registry
// then keeps the other). Holds the engine's process lock while it takes the registry lock.
// Errors: the registry's "discussion registry poisoned", "discussion process lock poisoned",
// "discussion is owned by another pane" (the engine left running and registered).
base::Result<std::shared_ptr<engines::EngineProcess>> take_engine_if_owned(engines::EngineRegistry& registry,
                                                                           std::string_view id,
                                                                           std::string_view document_path,
                                                                           const std::optional<PaneKey>& owner);

}  // namespace scrivlane::discussions
