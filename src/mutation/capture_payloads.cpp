/*
 * Turns the JSON payloads of the three captures into their structs, with one member table per
 * payload type. The order of a table is also the order of the array form, so moving a member
 * changes what callers must send. Revisions share one range check, and a refusal is handed up with
 * its message unchanged.
 */
#include "mutation/capture_payloads.h"

#include "base/safe_counter.h"
#include "ipc/session_field.h"

namespace scrivlane::mutation {

base::Result<uint64_t> read_capture_revision(const base::Json& value) {
  // Reading as u64 comes first, so -1 and 1.5 are refused with that reader's own message and only
  // 0 or too large an integer reaches the range check.
  auto read = base::read_json_u64(value);
  if (!read) return read;
  // 9007199254740991 passes and 9007199254740992 does not: past that limit a double can no longer
  // tell neighbouring integers apart, and the ledger orders captures by revision.
  if (*read == 0 || *read > base::kMaxSafeInteger) return base::fail("revision must be a positive safe integer");
  return read;
}

namespace {

base::Result<std::optional<uint64_t>> read_extends(const base::Json& value) {
  // Null is a successful read of "none"; 0 does not mean none and is refused below.
  if (value.is_null()) return std::optional<uint64_t>();
  auto read = read_capture_revision(value);
  if (!read) return std::unexpected(std::move(read.error()));
  return std::optional<uint64_t>(*read);
}

}  // namespace

base::Result<CaptureTitlePayload> read_capture_title_payload(const base::Json& value) {
  using P = CaptureTitlePayload;
  // Built on the first call and reused; the language makes that initialisation thread-safe.
  static const auto record = base::JsonRecord<P>::structure(
      "CaptureTitlePayload", {base::json_member("session", &P::session, ipc::read_session_field),
                              base::json_member("node", &P::node, base::read_json_string),
                              base::json_member("title", &P::title, base::read_json_string),
                              base::json_member("revision", &P::revision, read_capture_revision)});
  return record.read(value);
}

base::Result<CaptureTextPayload> read_capture_text_payload(const base::Json& value) {
  using P = CaptureTextPayload;
  // The kind is accepted as any string here; its value is not checked.
  static const auto record = base::JsonRecord<P>::structure(
      "CaptureTextPayload", {base::json_member("session", &P::session, ipc::read_session_field),
                             base::json_member("text", &P::text, base::read_json_string),
                             base::json_member("kind", &P::kind, base::read_json_string)});
  return record.read(value);
}

base::Result<CaptureBodyPayload> read_capture_body_payload(const base::Json& value) {
  using P = CaptureBodyPayload;
  // The optional member stands last so that an array may stop before it: [3,"N","b",2] reads with
  // no extends.
  static const auto record = base::JsonRecord<P>::structure(
      "CaptureBodyPayload", {base::json_member("session", &P::session, ipc::read_session_field),
                             base::json_member("node", &P::node, base::read_json_string),
                             base::json_member("body", &P::body, base::read_json_string),
                             base::json_member("revision", &P::revision, read_capture_revision),
                             base::json_member("extends", &P::extends, read_extends, base::JsonPresence::Defaulted)});
  return record.read(value);
}

}  // namespace scrivlane::mutation
