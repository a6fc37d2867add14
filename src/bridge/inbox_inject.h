// Filing injected text at once as a new note under the open document's inbox ("收集箱"), without
// asking the page: the inbox route of the bridge, and the sweeper's capture of texts whose cursor
// delivery was claimed but never completed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "bridge/bridge_context.h"
#include "platform/shell/shell.h"

namespace scrivlane::bridge {

inline constexpr std::string_view kNoDocumentOpen = "no document open";

// Locks the managed `DocState` ("state lock poisoned" when poisoned); refuses an Empty slot ("no
// document open"), a held conflict ("rv:conflict-held", before) and a transition in progress
// ("rv:transition-in-progress"); files the text with store::capture_to_inbox, which saves the
// document at once (a failed save leaves it unchanged and answers the save's text); releases
// `DocState`, queues the new snapshot ("v2-document-snapshot-changed" through `events`) and
// answers the new note's id. Needs: no lock held.
base::Result<std::string> capture_inject_into_inbox(platform::Shell& app, ipc::EventEmitter& events,
                                                    std::string_view text, std::string_view kind,
                                                    std::optional<std::string_view> source);
// The same, with the events going to the shell's web views.
base::Result<std::string> capture_inject_into_inbox(platform::Shell& app, std::string_view text, std::string_view kind,
                                                    std::optional<std::string_view> source);

// The bridge's inbox capture of an inject payload: "text" (a string, else empty), "kind" (a
// string, else "idea"), "source" (a string, else none), through capture_inject_into_inbox.
// Answers {"id": the new note's id}.
base::Result<nlohmann::json> capture_bridge_inject(const BridgeContext& bridge, const nlohmann::json& payload);

}  // namespace scrivlane::bridge
