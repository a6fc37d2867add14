/*
 * Reads a buffer token through one record description, whose member order also fixes the positions
 * in the array form.
 */
#include "ipc/buffer_token_wire.h"

#include "ipc/field_contract.h"
#include "ipc/session_field.h"

namespace scrivlane::ipc {

namespace {

// A value of the wrong type keeps the string reader's own error; only the empty text is refused
// here.
base::Result<std::string> read_token_node(const base::Json& value) {
  auto text = base::read_json_string(value);
  if (text && text->empty()) return base::fail(field_contract_error("token.node"));
  return text;
}

// Negative numbers already fail in the u64 reader, so only values such as 9007199254740992 get the
// range message.
base::Result<uint64_t> read_token_revision(const base::Json& value) {
  auto n = base::read_json_u64(value);
  if (n && *n > base::kMaxSafeInteger)
    return base::fail(field_contract_error("token.revision", *n, 0, base::kMaxSafeInteger));
  return n;
}

}  // namespace

base::Result<BufferTokenWire> read_buffer_token(const base::Json& value) {
  static const auto record = base::JsonRecord<BufferTokenWire>::structure(
      "BufferTokenWire", {base::json_member("session", &BufferTokenWire::session, read_session_field),
                          base::json_member("node", &BufferTokenWire::node, read_token_node),
                          base::json_member("revision", &BufferTokenWire::revision, read_token_revision)});
  return record.read(value);
}

}  // namespace scrivlane::ipc
