// The payloads of the claim and completion commands.
//
//   ClaimInjectPayload     {ticket, accept} or [ticket, accept]
//   CompleteInjectPayload  {ticket} or [ticket]
//
// Unknown, missing or extra members are refused by the reader kit ("struct ClaimInjectPayload
// with 2 elements", "struct CompleteInjectPayload with 1 element", …); an empty ticket with
// "capability must satisfy its non-empty/safe-integer contract", since the ticket is the
// capability the caller presents.
#pragma once

#include <string>

#include "base/error.h"
#include "base/json_reader.h"

namespace scrivlane::bridge::commands {

struct ClaimInjectPayload {
  std::string ticket;
  bool accept = false;
};

struct CompleteInjectPayload {
  std::string ticket;
};

base::Result<ClaimInjectPayload> read_claim_inject_payload(const base::Json& value);
base::Result<CompleteInjectPayload> read_complete_inject_payload(const base::Json& value);

}  // namespace scrivlane::bridge::commands
