// The body capture: the whole body of one section as the editor holds it after a pause.
//
// The captured text becomes the section's body. Heading lines the writer typed into it become
// sections of their own (a split by edit): the capture reports their ids, journals a
// "split-by-edit" line and pushes one undo step, and keeps a split record so that the editor's
// next captures of the section, which still hold those heading lines and name this capture's
// revision in `extends`, are reconciled with the split (split_reconcile.h) instead of splitting
// it again. The body ledger of CaptureRevisionState makes a repeated capture a replay and an older
// one harmless. A body capture changes only the model in DocState: it never writes the file and
// emits no event; the reply carries a fresh snapshot.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/sha256.h"
#include "client/bootstrap_client_registry.h"
#include "client/caller_guard.h"
#include "ipc/command_error.h"
#include "mutation/capture_payloads.h"
#include "mutation/capture_reply.h"
#include "mutation/capture_revision_state.h"
#include "store/doc_state.h"

namespace scrivlane::mutation {

// SHA-256 of the body's bytes, then 0x00 without extends, or 0x01 and extends as 8 bytes
// little-endian.
base::Sha256Bytes body_capture_digest(std::string_view body, std::optional<uint64_t> extends);

// The body capture of `payload` for `caller` (guarded already: main window, a current "ui" caller,
// the resource "document-current" with the payload's session). Takes the DocState lock and holds
// it to the end; refuses, in this order and changing nothing: a poisoned lock {"write-failed",
// "state lock poisoned"}, no document "stale-session", a session outside 1..2^53-1
// "stale-session", a transition "operation-capacity", a stale client run "stale-client", a
// resource that is not "document-current" "invalid-resource", another session "stale-session";
// then the ledger's refusals. Every other outcome is a reply, "modeled" or "failed".
std::expected<CaptureReply, ipc::V2CommandError> apply_body_capture(const client::VerifiedCaller& caller,
                                                                    const CaptureBodyPayload& payload,
                                                                    client::BootstrapClientRegistry& registry,
                                                                    store::DocState& doc_state,
                                                                    CaptureRevisionState& revisions);

// The capture itself, after the checks: `doc` is the open document, whose DocState lock the
// caller holds; `key` is (the caller's client run, the payload's session).
std::expected<CaptureReply, ipc::V2CommandError> capture_body_into(store::OpenDocument& doc,
                                                                   CaptureRevisionState& revisions,
                                                                   const CaptureKey& key,
                                                                   const CaptureBodyPayload& payload);

// Drops the history steps that touched `section`: the newest undo step whose touched ids hold it,
// every older step, and the redo history; without one, the redo history when a redo step touched
// it; else nothing.
void discard_history_touching(store::OpenDocument& doc, std::string_view section);

// The reply of a capture answered without applying it: "failed" with "unknown-node" and the id
// when the section is gone, else "modeled" with the ids the model still holds and a new snapshot.
CaptureReply replay_body_capture_reply(const store::OpenDocument& doc, const CaptureBodyPayload& payload,
                                       bool structure_changed, const std::vector<std::string>& new_ids);

}  // namespace scrivlane::mutation
