// The page's answers to a cursor delivery of dictated text (inject_delivery.h):
//
//   v2_inject_claim_inject     accepts or refuses the delivery of a ticket; an accepted one is
//                              first written to the pending-inject ledger and flushed to the
//                              device, and only then are the page and the waiting bridge told true;
//   v2_inject_complete_inject  reports the text placed: this run's ledger lines of the ticket go.
//
// Both require the main window, a current "ui" caller and the resource {"external-current",
// capability: the ticket}. Managed state: "registry" (BootstrapClientRegistry). Lock order:
// the delivery table lock, then the client registry's (claim); `pending_ledger_mutex()`, then the
// ledger's file lock, then the client registry's (completion). The table lock and the ledger's
// mutex are never held together.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "bridge/commands/claim_payloads.h"
#include "ipc/command_context.h"
#include "ipc/command_envelope.h"

namespace scrivlane::bridge::commands {

inline constexpr std::string_view kInjectClaimInject = "v2_inject_claim_inject";
inline constexpr std::string_view kInjectCompleteInject = "v2_inject_complete_inject";

// After the guards, under the table lock: the client run again ("stale-client"); no entry for the
// ticket, or one claimed already, answers false; a refusal (`accept` false) or a claim at or after
// the entry's deadline (on inject_clock()) takes the entry, tells its waiter false and answers
// false. Otherwise the entry is marked claimed and the lock released while its record is appended
// to the ledger (pending_inject_record_for at the wall-clock time). Then, under the lock again,
// the entry is taken: when the append succeeded and the entry was still there, claimed and before
// its deadline, its waiter is told true and the claim answers true; otherwise the claim answers
// false, after removing the line it wrote (forget_pending_inject) and telling the waiter false,
// both outside the table lock. No ledger folder, a lock, open, write or flush failure all mean
// false; their texts are dropped. Every answer (not an error) starts the sweeper first.
ipc::CommandAnswer<nlohmann::json> v2_inject_claim_inject(const ipc::CommandContext& context,
                                                          const ipc::V2CommandEnvelope<ClaimInjectPayload>& envelope);

// After the guards: no ledger path is "write-failed" "no config dir"; under the ledger's mutex
// and file lock ("write-failed" "lock pending ledger"), the client run again ("stale-client"),
// then the lines keyed (this run, the ticket) are removed by the ledger's locked removal, whose
// failure text is the "write-failed" detail. An unreadable ledger removes nothing. Replies null.
ipc::CommandAnswer<nlohmann::json> v2_inject_complete_inject(
    const ipc::CommandContext& context, const ipc::V2CommandEnvelope<CompleteInjectPayload>& envelope);

}  // namespace scrivlane::bridge::commands
