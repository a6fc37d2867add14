/*
 * Reads a document session number, refusing 0 and anything above 9007199254740991 with a message
 * naming "session" and the value.
 */
#include "ipc/session_field.h"

#include "ipc/field_contract.h"

namespace scrivlane::ipc {

base::Result<uint64_t> read_session_field(const base::Json& value) {
  auto n = base::read_json_u64(value);
  if (!n) return n;
  if (*n < 1 || *n > base::kMaxSafeInteger)
    return base::fail(field_contract_error("session", *n, 1, base::kMaxSafeInteger));
  return *n;
}

}  // namespace scrivlane::ipc
