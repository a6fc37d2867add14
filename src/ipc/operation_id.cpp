/*
 * Reads an operation id from JSON by giving each member its own reader, so a type error or a value
 * out of range surfaces as that member's failure.
 */
#include "ipc/operation_id.h"

#include <fmt/format.h>

#include "ipc/field_contract.h"

namespace scrivlane::ipc {

base::Result<std::string> read_client_run(const base::Json& value) {
  auto text = base::read_json_string(value);
  // A failed read skips this test and is returned with its own message.
  if (text && text->empty()) return base::fail(client_run_empty_error());
  return text;
}

base::Result<uint64_t> read_operation_sequence(const base::Json& value) {
  auto n = base::read_json_u64(value);
  if (!n) return n;
  // Refuses 0 and 9007199254740992; both ends of 1..=9007199254740991 are accepted.
  if (*n < 1 || *n > base::kMaxSafeInteger)
    return base::fail(fmt::format("value must be in 1..={}", base::kMaxSafeInteger));
  return *n;
}

base::Result<OperationId> read_operation_id(const base::Json& value) {
  // Built once, on the first call. The order of the members is also their position in the array
  // form.
  static const auto record = base::JsonRecord<OperationId>::structure(
      "OperationId", {base::json_member("clientRun", &OperationId::client_run, read_client_run),
                      base::json_member("sequence", &OperationId::sequence, read_operation_sequence)});
  return record.read(value);
}

}  // namespace scrivlane::ipc
