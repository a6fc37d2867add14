/*
 * Converts a pane instance between JSON and its struct. Reading goes through a record that hands
 * each member to its own reader, with the client run rule shared with operation ids, while writing
 * adds the object straight to a caller's open JSON object.
 */
#include "ipc/pane_instance_wire.h"

#include "base/json_messages.h"
#include "base/safe_counter.h"
#include "ipc/field_contract.h"
#include "ipc/operation_id.h"

namespace scrivlane::ipc {

namespace {

// Feeds the "expected" part of the unknown-field message, in this order.
constexpr std::string_view kPaneInstanceFields[] = {"clientRun", "sequence"};

base::Result<uint64_t> read_pane_sequence(const base::Json& value) {
  auto n = base::read_json_u64(value);
  // Unlike read_operation_sequence, this names the field and the value. A negative number has
  // already failed in read_json_u64, so `n` is empty and that error is returned below.
  if (n && (*n == 0 || *n > base::kMaxSafeInteger)) {
    return base::fail(field_contract_error("paneInstance.sequence", *n, 1, base::kMaxSafeInteger));
  }
  return n;
}

}  // namespace

base::Result<PaneInstanceIdWire> PaneInstanceIdWire::deserialize(const base::Json& value) {
  static const auto record = base::JsonRecord<PaneInstanceIdWire>::structure(
      "PaneInstanceIdWire", {base::json_member("clientRun", &PaneInstanceIdWire::client_run, read_client_run),
                             base::json_member("sequence", &PaneInstanceIdWire::sequence, read_pane_sequence)});
  return record.read(value);
}

// The match is exact, so "ClientRun" is an unknown field.
base::Result<PaneInstanceIdWire::Field> PaneInstanceIdWire::field_from_key(std::string_view key) {
  if (key == "clientRun") return Field::ClientRun;
  if (key == "sequence") return Field::Sequence;
  return base::fail(base::json_unknown_field(key, kPaneInstanceFields));
}

void json_write_pane_instance_entry(base::JsonWriter& object, std::string_view key, const PaneInstanceIdWire& value) {
  // The caller must already have begun `object` and must end it; just the nested object is opened
  // and closed here.
  object.key(key).begin_object();
  object.key("clientRun").string(value.client_run);
  object.key("sequence").uint(value.sequence);
  object.end_object();
}

base::Result<PaneInstanceIdWire> PaneInstanceIdWire::deserialize_value(const base::Json& value) {
  return deserialize(value);
}

}  // namespace scrivlane::ipc
