// Following an operation after it was sent: its status, its cancel, its acknowledgement, and the
// takeover acknowledgement that retires what a displaced page load left behind.
//
// Lock order: takeover, client entries, journal, one cell; the cancel takes DocState first and
// holds it to its end. A failed command leaves the journal and the takeover state unchanged.
#pragma once

#include <expected>
#include <string_view>
#include <vector>

#include "client/bootstrap_client_registry.h"
#include "client/operation_journal.h"
#include "ipc/command_error.h"
#include "lifecycle/operation_admission.h"
#include "store/doc_state.h"

namespace scrivlane::lifecycle {

// The caller may follow `operation`: it is the active client run and owns the operation, or it
// claimed a takeover lease that lists it. Else "stale-client". The caller holds the takeover lock
// (`takeover` is the data behind it).
std::expected<void, ipc::V2CommandError> authorize_operation_caller(client::BootstrapClientRegistry& registry,
                                                                    client::TakeoverState& takeover,
                                                                    const OperationCaller& caller,
                                                                    const ipc::OperationId& operation);

std::expected<client::OperationStatus, ipc::V2CommandError> transition_status(client::BootstrapClientRegistry& registry,
                                                                              const OperationCaller& caller,
                                                                              const ipc::OperationId& operation);

// Answers an existing record's status unchanged (another fingerprint: "operation id was cancelled
// with a different fingerprint"); inserts a cancelled record {operation, DocState's session} for
// an unknown, unretired id while there is room. While the caller's web view has a takeover lease,
// no record is inserted ("operation-capacity", "a displaced transition must be reconciled before
// a new transition"), so that a claimant cannot fill the journal with records no client can
// acknowledge.
std::expected<client::OperationStatus, ipc::V2CommandError> transition_cancel(client::BootstrapClientRegistry& registry,
                                                                              store::DocState& state,
                                                                              const OperationCaller& caller,
                                                                              const ipc::OperationId& operation,
                                                                              std::string_view fingerprint);

// Retires a terminal operation of the caller's own client run (a retired one again succeeds);
// "not-complete" for an active one, "unknown-operation" for one never recorded. A committed
// restart-update becomes the retained acknowledgement, judged by the very status it retired.
std::expected<void, ipc::V2CommandError> transition_ack(client::BootstrapClientRegistry& registry,
                                                        const OperationCaller& caller,
                                                        const ipc::OperationId& operation);

// Retires every listed operation or none: "not-complete" when one is still active,
// "unknown-operation" when one was never recorded and is not retired. The caller holds the
// takeover lock; the journal lock is taken here.
std::expected<void, ipc::V2CommandError> ack_displaced_operations(client::OperationJournalLock& journal,
                                                                  const std::vector<ipc::OperationId>& operations);

std::expected<void, ipc::V2CommandError> client_takeover_ack(client::BootstrapClientRegistry& registry,
                                                             const OperationCaller& caller, std::string_view lease_id);

}  // namespace scrivlane::lifecycle
