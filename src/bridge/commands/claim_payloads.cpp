/*
 * Turns the JSON payloads of the two ticket commands into structs, each through a record table
 * that is built on the first call and reused afterwards; both read the ticket with one helper, so
 * an empty ticket is refused alike.
 */
#include "bridge/commands/claim_payloads.h"

#include "ipc/field_contract.h"

namespace scrivlane::bridge::commands {

namespace {

base::Result<std::string> read_ticket(const base::Json& value) {
  auto text = base::read_json_string(value);
  // A failed read skips this test and leaves through the last return with its own error.
  if (text && text->empty()) return base::fail(ipc::capability_contract_error());
  return text;
}

}  // namespace

base::Result<ClaimInjectPayload> read_claim_inject_payload(const base::Json& value) {
  static const auto record = base::JsonRecord<ClaimInjectPayload>::structure(
      "ClaimInjectPayload", {base::json_member("ticket", &ClaimInjectPayload::ticket, read_ticket),
                             base::json_member("accept", &ClaimInjectPayload::accept, base::read_json_bool)});
  return record.read(value);
}

base::Result<CompleteInjectPayload> read_complete_inject_payload(const base::Json& value) {
  static const auto record = base::JsonRecord<CompleteInjectPayload>::structure(
      "CompleteInjectPayload", {base::json_member("ticket", &CompleteInjectPayload::ticket, read_ticket)});
  return record.read(value);
}

}  // namespace scrivlane::bridge::commands
