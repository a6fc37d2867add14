// The JSON texts of transition outcomes and operation statuses, compact and in their fixed member
// order. Members that are "integer or null" are always written; optional members such as
// "detail", "effect" and "data" only when present. Held JSON values ("data") are written with the
// members of every object sorted by name bytes.
#pragma once

#include <string>

#include "base/json_writer.h"
#include "client/operation_journal.h"

namespace scrivlane::lifecycle {

// "open", "create", "reload", "close", "exit-normal", "restart-update".
std::string_view transition_action_name(store::TransitionAction action);

void write_operation_id(base::JsonWriter& w, const ipc::OperationId& id);

// Aborted: {"tag","stage","outgoing","error":{"code","detail"?,"data"?}}; committed:
// {"tag","action","current","disposition","warnings"}.
void write_transition_outcome(base::JsonWriter& w, const client::TransitionOutcome& outcome);
void transition_outcome_to_json(const client::TransitionOutcome& outcome, std::string& out);
std::string transition_outcome_text(const client::TransitionOutcome& outcome);

// {"tag":"unknown"}, {"tag":"pending","operation"}, {"tag":"cancelled","operation","current"},
// {"tag":"aborted","outcome"}, {"tag":"committed-core","current","projection"},
// {"tag":"committed-complete","outcome"}; the projection is {"tag":"closed"} or
// {"tag":"snapshot","snapshot":...}.
void transition_status_to_json(const client::OperationStatus& status, std::string& out);
std::string transition_status_text(const client::OperationStatus& status);

}  // namespace scrivlane::lifecycle
