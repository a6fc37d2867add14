// The client hello: the page claims the client run id delivered into its bootstrap slot, becomes
// the web view's active client, and receives what it needs to start: the document state (or the
// one operation it must reconcile first) and the takeover lease its predecessor left.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json_reader.h"
#include "client/bootstrap_client_registry.h"
#include "client/published_context.h"
#include "ipc/caller_scope.h"
#include "ipc/command_context.h"
#include "ipc/command_envelope.h"
#include "ipc/command_error.h"
#include "ipc/event_emitter.h"
#include "store/doc_state.h"

namespace scrivlane::client {

inline constexpr std::string_view kClientHelloCommand = "v2_lifecycle_client_hello";
inline constexpr std::string_view kBootstrapRevisionExhausted = "bootstrap revision exhausted";

struct ClientHelloPayload {
  std::string client_run;
  friend bool operator==(const ClientHelloPayload&, const ClientHelloPayload&) = default;
};

struct ClientTakeoverAckPayload {
  std::string client_run;
  std::string takeover;
  friend bool operator==(const ClientTakeoverAckPayload&, const ClientTakeoverAckPayload&) = default;
};

// {clientRun} or [clientRun]; an empty clientRun is "client run id must be a non-empty string";
// other texts those of the reader kit for "struct ClientHelloPayload".
base::Result<ClientHelloPayload> read_client_hello_payload(const base::Json& value);

// {clientRun, takeover} or [clientRun, takeover]; an empty takeover is "takeover lease id must be
// a non-empty string"; other texts those of the reader kit for "struct ClientTakeoverAckPayload".
base::Result<ClientTakeoverAckPayload> read_client_takeover_ack_payload(const base::Json& value);

// Takes the next bootstrap revision (1 first, shared by every hello of the process) in one atomic
// step; none once 2^53-1 has been handed out.
std::optional<uint64_t> take_bootstrap_revision();
// Tests only: the next revision handed out will be `next`.
void set_bootstrap_revision_for_testing(uint64_t next);

// A held conflict to replay: the open document's reference, session and observation.
struct ConflictReplay {
  std::string document;
  uint64_t session = 0;
  files::ExternalObservation observation;
};

// Reads the conflict hold under `DocState`: "state lock poisoned" for a poisoned lock; none when
// no document is held or it is not conflict-held; "conflict hold has no exact observation to
// replay" when it is held without an observation.
base::Result<std::optional<ConflictReplay>> replay_conflict_hold(store::DocState& doc_state);

// Replays a held conflict as "v2-document-external-change" until two readings agree, at most 8
// emissions. Failures are the reasons the hello puts behind "unresolved conflict replay failed: ".
base::Result<void> replay_unresolved_conflict(store::DocState& doc_state, ipc::EventEmitter& emitter);

// The hello's body, after the shell resolved its states and read the envelope. Answers the
// compact reply text {"current":{"bootstrapRev","state"},"takeover"} or the refusal:
// "stale-client" (not the main web view; a "pure" caller; caller and payload client runs differ;
// no entry for this client run; the entry changed while the hello ran; not current after
// activation), "invalid-resource" (a "ui" caller whose resource is not the application),
// "recovery-failed" with "unresolved conflict replay failed: {reason}".
std::expected<std::string, ipc::V2CommandError> client_hello(BootstrapClientRegistry& registry,
                                                             store::DocState& doc_state, PublishedContext& shared,
                                                             ipc::EventEmitter& emitter, std::string_view window_label,
                                                             std::string_view webview_label,
                                                             const ipc::CallerScope& caller,
                                                             const ClientHelloPayload& payload);

// The body of `v2_lifecycle_client_hello` behind the one wrapper: the states "registry",
// "document" and "shared", then client_hello with the calling labels; its events go to the web
// views of the context's shell.
ipc::CommandAnswer<std::string> v2_lifecycle_client_hello(const ipc::CommandContext& context,
                                                          const ipc::V2CommandEnvelope<ClientHelloPayload>& envelope);

}  // namespace scrivlane::client
