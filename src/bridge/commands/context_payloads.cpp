/*
 * Builds the publish and clear payloads from JSON, adding range and emptiness checks to the plain
 * type checks. The context reader serves as a member reader of the publish payload, so a bad node
 * fails the whole payload. Each record table is built on first use and then shared by later calls.
 */
#include "bridge/commands/context_payloads.h"

#include "base/safe_counter.h"
#include "ipc/document_ref.h"
#include "ipc/session_field.h"

namespace scrivlane::bridge::commands {

namespace {

base::Result<uint64_t> read_revision(const base::Json& value) {
  auto n = base::read_json_u64(value);
  // Accepts 1 to 2^53-1. Above that a double no longer holds every integer, so 2^53 and 2^53+1
  // could arrive as one revision and lose their order.
  if (n && (*n == 0 || *n > base::kMaxSafeInteger)) return base::fail(std::string(kRevisionNotSafe));
  return n;
}

base::Result<std::optional<std::string>> read_node(const base::Json& value) {
  auto text = base::read_json_string(value);
  if (!text) return std::unexpected(std::move(text.error()));
  if (text->empty()) return base::fail(std::string(kEmptyContextNode));
  // A node that is read is always set; null fails above as a non-string.
  return std::optional<std::string>(std::move(*text));
}

}  // namespace

base::Result<ContextPayload> read_context_payload(const base::Json& value) {
  // Defaulted lets the member be missing, so {} and [] leave the node unset.
  static const auto record = base::JsonRecord<ContextPayload>::structure(
      "ContextPayload", {base::json_member("node", &ContextPayload::node, read_node, base::JsonPresence::Defaulted)});
  return record.read(value);
}

base::Result<PublishContextPayload> read_publish_context_payload(const base::Json& value) {
  static const auto record = base::JsonRecord<PublishContextPayload>::structure(
      "PublishContextPayload", {base::json_member("session", &PublishContextPayload::session, ipc::read_session_field),
                                base::json_member("revision", &PublishContextPayload::revision, read_revision),
                                base::json_member("context", &PublishContextPayload::context, read_context_payload)});
  return record.read(value);
}

base::Result<ClearContextPayload> read_clear_context_payload(const base::Json& value) {
  static const auto record = base::JsonRecord<ClearContextPayload>::structure(
      "ClearContextPayload", {base::json_member("document", &ClearContextPayload::document, ipc::read_document_ref),
                              base::json_member("session", &ClearContextPayload::session, ipc::read_session_field)});
  return record.read(value);
}

}  // namespace scrivlane::bridge::commands
