#include "ipc/pane_instance_wire.h"

#include "base/safe_counter.h"
#include "ipc/field_contract.h"

namespace scrivlane::ipc {

void json_write_pane_instance_entry(base::JsonWriter& object, std::string_view key, const PaneInstanceIdWire& value) {
  object.key(key).begin_object();
  object.key("clientRun").string(value.client_run);
  object.key("sequence").uint(value.sequence);
  object.end_object();
}

// The reader of a pane instance from an owned value.
namespace {

base::Result<std::string> read_client_run_member(const base::Json& value) {
  auto text = base::read_json_string(value);
  if (text && text->empty()) return base::fail(client_run_empty_error());
  return text;
}

base::Result<uint64_t> read_sequence_member(const base::Json& value) {
  auto n = base::read_json_u64(value);
  if (n && (*n < 1 || *n > base::kMaxSafeInteger))
    return base::fail(field_contract_error("paneInstance.sequence", *n, 1, base::kMaxSafeInteger));
  return n;
}

}  // namespace

base::Result<PaneInstanceIdWire> PaneInstanceIdWire::deserialize_value(const base::Json& value) {
  static const auto record = base::JsonRecord<PaneInstanceIdWire>::structure(
      "PaneInstanceIdWire", {base::json_member("clientRun", &PaneInstanceIdWire::client_run, read_client_run_member),
                             base::json_member("sequence", &PaneInstanceIdWire::sequence, read_sequence_member)});
  return record.read(value);
}

}  // namespace scrivlane::ipc
