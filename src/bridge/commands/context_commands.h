// The page's side of the published writing context, which the dictation companion reads with
// GET /context.
//
//   v2_inject_publish_context  records what the page says the writer works in (a document
//                              session, a revision and maybe a node) and serves it;
//   v2_inject_clear_context    withdraws a publication whose document session was displaced.
//
// Both require the main window and a current "ui" caller; publish the resource of the payload's
// session ("document-current"), clear that of its document ("document-explicit"). Managed states:
// "registry" (BootstrapClientRegistry), "documentState" (DocState), "shared" (PublishedContext).
// Both reply null. Lock order: an issued document's lock (clear), then DocState, then the
// context's lock (publish holds DocState across it; clear releases DocState first).
#pragma once

#include <string_view>

#include "bridge/commands/context_payloads.h"
#include "ipc/command_context.h"
#include "ipc/command_envelope.h"

namespace scrivlane::bridge::commands {

inline constexpr std::string_view kInjectPublishContext = "v2_inject_publish_context";
inline constexpr std::string_view kInjectClearContext = "v2_inject_clear_context";

// After the guards: DocState ("write-failed" "state lock poisoned"; Empty "stale-session"; a
// transition "operation-capacity" "rv:transition-in-progress"); the client run and resource again
// and the session against the open one ("stale-session"); then, under the context's lock, a
// publication of the same client run and session with a lower revision changes nothing, one with
// an equal revision changes nothing when it names the same document and node and answers
// "context-revision-conflict" otherwise; any other is stored and served.
ipc::CommandAnswer<nlohmann::json> v2_inject_publish_context(
    const ipc::CommandContext& context, const ipc::V2CommandEnvelope<PublishContextPayload>& envelope);

// After the guards: the document must have been issued here ("stale-document" "document reference
// was not issued by this backend"), its lock held to the end; the client run and resource again
// (the entry naming another document: "stale-document"); DocState ("write-failed" "state lock
// poisoned"; a held document of the payload's session: "context-session-not-displaced"); then a
// publication of that document and session is withdrawn ({"doc":null}), anything else stays.
ipc::CommandAnswer<nlohmann::json> v2_inject_clear_context(const ipc::CommandContext& context,
                                                           const ipc::V2CommandEnvelope<ClearContextPayload>& envelope);

}  // namespace scrivlane::bridge::commands
