/*
 * Reads the JSON payloads of the transition commands into typed values and flattens recovery
 * materials for the store. Each shape is a table of member names, fields and readers, and the
 * tables nest through the public read functions: a payload reads its request, which reads target,
 * policy, materials and conflict resolution. A failed read comes back as an error in the Result.
 * Only the shape is judged here; whether a policy suits its target, or a digest matches its
 * materials, is not compared.
 */
#include "lifecycle/transition_request.h"

#include "base/json_messages.h"
#include "ipc/session_field.h"

namespace scrivlane::lifecycle {

namespace {

using base::fail;
using base::Json;
using base::json_member;
using base::json_variant;
using base::JsonRecord;
using base::JsonUnknownMembers;
using base::Result;

// Refuses only the text of length zero; a text of blanks passes. Used for paths, ids, hashes and
// digests, where an empty value could name nothing.
Result<std::string> read_non_empty(const Json& value) {
  auto text = base::read_json_string(value);
  if (!text) return text;
  if (text->empty()) return fail("value must not be empty");
  return text;
}

// Wraps a reader so that null gives an empty optional and any other value goes to the reader,
// whose errors pass through unchanged. The value type is taken from the reader's own Result, so
// callers need not name it. Only an explicit null is handled here; a member that is absent is up
// to json_member.
template <class R>
auto nullable(R reader) {
  using V = typename std::invoke_result_t<R, const Json&>::value_type;
  // Captures the reader by copy, because the static tables keep this function long after nullable
  // has returned.
  return [reader](const Json& value) -> Result<std::optional<V>> {
    if (value.is_null()) return std::nullopt;
    auto read = reader(value);
    if (!read) return std::unexpected(std::move(read.error()));
    return std::move(*read);
  };
}

// Reads elements in order and gives up at the first bad one, so the caller gets the whole list or
// an error, never a part. An empty array gives an empty vector. T must be named by the caller, as
// it cannot be deduced from the arguments.
template <class T, class R>
Result<std::vector<T>> read_sequence(const Json& value, R reader) {
  if (!value.is_array()) return fail(base::json_invalid_type(value, "a sequence"));
  std::vector<T> out;
  out.reserve(value.size());
  for (const auto& element : value) {
    auto read = reader(element);
    if (!read) return std::unexpected(std::move(read.error()));
    out.push_back(std::move(*read));
  }
  return out;
}

// Built on first use, once even with several threads, and never deleted, so it stays usable while
// other statics are destroyed at exit; the other tables follow the same pattern. The value may be
// an empty text, unlike its hash, and the hash is not checked against the value here.
const JsonRecord<RecoveryMaterialDatum>& datum_record() {
  static const auto* record = new JsonRecord<RecoveryMaterialDatum>(JsonRecord<RecoveryMaterialDatum>::structure(
      "RecoveryMaterialDatum",
      {
          json_member("value", &RecoveryMaterialDatum::value, base::read_json_string),
          json_member("revision", &RecoveryMaterialDatum::revision, ipc::read_operation_sequence),
          json_member("valueHash", &RecoveryMaterialDatum::value_hash, read_non_empty),
      }));
  return *record;
}

// The three members are marked Defaulted, unlike those of the other tables, and each also accepts
// null. A material can thus carry a note alone and say nothing of title or cite.
const JsonRecord<RescueMaterialFields>& fields_record() {
  auto datum = nullable(read_recovery_material_datum);
  static const auto* record = new JsonRecord<RescueMaterialFields>(JsonRecord<RescueMaterialFields>::structure(
      "RescueMaterialFields",
      {
          json_member("note", &RescueMaterialFields::note, datum, base::JsonPresence::Defaulted),
          json_member("title", &RescueMaterialFields::title, datum, base::JsonPresence::Defaulted),
          json_member("cite", &RescueMaterialFields::cite, datum, base::JsonPresence::Defaulted),
      }));
  return *record;
}

// Gives the table a plain function to pass to json_member. The inner table is then built when a
// value is first read, not while the outer one is being built.
Result<RescueMaterialFields> read_fields(const Json& value) { return fields_record().read(value); }

const JsonRecord<RescueMaterial>& material_record() {
  static const auto* record = new JsonRecord<RescueMaterial>(JsonRecord<RescueMaterial>::structure(
      "RescueMaterial", {
                            json_member("id", &RescueMaterial::id, read_non_empty),
                            json_member("fields", &RescueMaterial::fields, read_fields),
                        }));
  return *record;
}

// Keeps the order of the array. Two materials with the same id are both kept, as nothing here
// looks for duplicates.
Result<std::vector<RescueMaterial>> read_materials(const Json& value) {
  return read_sequence<RescueMaterial>(value, read_rescue_material);
}

// The digest is read as text next to the materials it goes with; a caller that relies on it has to
// compare the two.
const JsonRecord<HeldRecovery>& held_record() {
  static const auto* record = new JsonRecord<HeldRecovery>(JsonRecord<HeldRecovery>::structure(
      "HeldRecovery", {
                          json_member("session", &HeldRecovery::session, ipc::read_session_field),
                          json_member("materials", &HeldRecovery::materials, read_materials),
                          json_member("payloadDigest", &HeldRecovery::payload_digest, read_non_empty),
                      }));
  return *record;
}

// A variant without members: any other member of the object form is ignored unread.
template <class T, class V>
base::JsonVariant<T> unit_variant(std::string_view enum_name, std::string_view tag, std::string_view name) {
  return json_variant<T>(tag, JsonRecord<V>::variant(enum_name, name, {}, JsonUnknownMembers::Ignore));
}

// Maps each tag to one alternative of the target: {"kind": "open", "path": "a.md"} gives Open with
// that path, while an empty path is an error. A new alternative needs a row here before a request
// can name it.
const base::JsonTaggedEnum<TransitionTarget>& target_enum() {
  using T = TransitionTarget;
  static const auto* e = new base::JsonTaggedEnum<T>(
      "TransitionTarget",
      {
          json_variant<T>("open", JsonRecord<T::Open>::variant("TransitionTarget", "Open",
                                                               {json_member("path", &T::Open::path, read_non_empty)})),
          json_variant<T>("create",
                          JsonRecord<T::Create>::variant("TransitionTarget", "Create",
                                                         {json_member("path", &T::Create::path, read_non_empty)})),
          json_variant<T>("reload", JsonRecord<T::Reload>::variant(
                                        "TransitionTarget", "Reload",
                                        {json_member("intent", &T::Reload::intent, read_reload_intent)})),
          unit_variant<T, T::Close>("TransitionTarget", "close", "Close"),
          unit_variant<T, T::ExitNormal>("TransitionTarget", "exit-normal", "ExitNormal"),
          unit_variant<T, T::RestartUpdate>("TransitionTarget", "restart-update", "RestartUpdate"),
      });
  return *e;
}

// Only replace-current-path carries data, a non-empty target. Any policy reads successfully next
// to any target, so the pairing must be judged after reading.
const base::JsonTaggedEnum<TransitionPolicy>& policy_enum() {
  using P = TransitionPolicy;
  static const auto* e = new base::JsonTaggedEnum<P>(
      "TransitionPolicy",
      {
          unit_variant<P, P::Preserve>("TransitionPolicy", "preserve", "Preserve"),
          unit_variant<P, P::FollowDisk>("TransitionPolicy", "follow-disk", "FollowDisk"),
          unit_variant<P, P::TakeDisk>("TransitionPolicy", "take-disk", "TakeDisk"),
          json_variant<P>("replace-current-path",
                          JsonRecord<P::ReplaceCurrentPath>::variant(
                              "TransitionPolicy", "ReplaceCurrentPath",
                              {json_member("target", &P::ReplaceCurrentPath::target, read_non_empty)})),
      });
  return *e;
}

// The decision is any non-empty text and is not matched against a list, so code acting on it must
// handle values it does not know.
const JsonRecord<ConflictResolution>& resolution_record() {
  static const auto* record = new JsonRecord<ConflictResolution>(JsonRecord<ConflictResolution>::structure(
      "ConflictResolution", {
                                json_member("session", &ConflictResolution::session, ipc::read_session_field),
                                json_member("conflict", &ConflictResolution::conflict, read_non_empty),
                                json_member("observedHash", &ConflictResolution::observed_hash, read_non_empty),
                                json_member("decision", &ConflictResolution::decision, read_non_empty),
                            }));
  return *record;
}

// Joins the readers above into the whole request. A null expectedSession means that no session is
// expected, and a null conflictResolution that none is given; the remaining members have no null
// form of their own here.
const JsonRecord<TransitionRequest>& request_record() {
  using R = TransitionRequest;
  static const auto* record = new JsonRecord<R>(JsonRecord<R>::structure(
      "TransitionRequest",
      {
          json_member("operation", &R::operation, ipc::read_operation_id),
          json_member("expectedSession", &R::expected_session, nullable(ipc::read_session_field)),
          json_member("target", &R::target, read_transition_target),
          json_member("policy", &R::policy, read_transition_policy),
          json_member("recoveryMaterials", &R::recovery_materials, read_materials),
          json_member("recoveryPayloadDigest", &R::recovery_payload_digest, read_non_empty),
          json_member("conflictResolution", &R::conflict_resolution, nullable(read_conflict_resolution)),
      }));
  return *record;
}

}  // namespace

// These functions serve callers and the nested tables alike, so a value is held to the same rules
// whether it arrives alone or inside a request.
Result<RecoveryMaterialDatum> read_recovery_material_datum(const Json& value) { return datum_record().read(value); }
Result<RescueMaterial> read_rescue_material(const Json& value) { return material_record().read(value); }
Result<HeldRecovery> read_held_recovery(const Json& value) { return held_record().read(value); }
Result<TransitionTarget> read_transition_target(const Json& value) { return target_enum().read(value); }
Result<TransitionPolicy> read_transition_policy(const Json& value) { return policy_enum().read(value); }
Result<ConflictResolution> read_conflict_resolution(const Json& value) { return resolution_record().read(value); }
Result<TransitionRequest> read_transition_request(const Json& value) { return request_record().read(value); }

// Accepts an intent in two forms: the bare name "chosen", or an object with that name as its
// single key and an empty value, {"chosen": null} or {"chosen": {}}.
Result<ReloadIntent> read_reload_intent(const Json& value) {
  // Serves only the error text. A new intent has to be added both here and to the comparisons
  // below, or the message and the accepted names drift apart.
  static constexpr std::string_view kNames[] = {"automatic", "chosen"};
  auto by_name = [](const std::string& name) -> Result<ReloadIntent> {
    if (name == "automatic") return ReloadIntent::Automatic;
    if (name == "chosen") return ReloadIntent::Chosen;
    return fail(base::json_unknown_variant(name, kNames));
  };
  if (value.is_string()) return by_name(value.get_ref<const std::string&>());
  if (value.is_object()) {
    // Also guards the begin() calls below, which need an element: {} is refused here, as is an
    // object with two keys.
    if (value.size() != 1) return fail(base::json_invalid_value(value, "map with a single key"));
    // The name is judged before its value, so {"other": 5} is reported as an unknown name and not
    // as a wrong type.
    auto intent = by_name(value.begin().key());
    if (!intent) return intent;
    const Json& unit = value.begin().value();
    // An intent carries no data, so {"chosen": {"x": 1}} and {"chosen": []} are errors and nothing
    // is dropped silently.
    if (!unit.is_null() && !(unit.is_object() && unit.empty())) return fail(base::json_invalid_type(unit, "unit"));
    return intent;
  }
  return fail(base::json_invalid_type(value, "string or map"));
}

Result<TransitionPayload> read_transition_payload(const Json& value) {
  static const auto* record = new JsonRecord<TransitionPayload>(JsonRecord<TransitionPayload>::structure(
      "TransitionPayload", {json_member("request", &TransitionPayload::request, read_transition_request)}));
  return record->read(value);
}

// The client run arrives twice, by itself and inside the operation id. Both are read and kept, and
// a difference between them is not noticed here.
Result<TransitionStatusPayload> read_transition_status_payload(const Json& value) {
  using P = TransitionStatusPayload;
  static const auto* record = new JsonRecord<P>(JsonRecord<P>::structure(
      "TransitionStatusPayload", {json_member("clientRun", &P::client_run, ipc::read_client_run),
                                  json_member("operation", &P::operation, ipc::read_operation_id)}));
  return record->read(value);
}

// Besides the operation, a cancel must bring a non-empty fingerprint; this reader does not compare
// it with anything.
Result<TransitionCancelPayload> read_transition_cancel_payload(const Json& value) {
  using P = TransitionCancelPayload;
  static const auto* record = new JsonRecord<P>(JsonRecord<P>::structure(
      "TransitionCancelPayload", {json_member("clientRun", &P::client_run, ipc::read_client_run),
                                  json_member("operation", &P::operation, ipc::read_operation_id),
                                  json_member("fingerprint", &P::fingerprint, read_non_empty)}));
  return record->read(value);
}

Result<TransitionAckPayload> read_transition_ack_payload(const Json& value) {
  using P = TransitionAckPayload;
  static const auto* record = new JsonRecord<P>(JsonRecord<P>::structure(
      "TransitionAckPayload", {json_member("clientRun", &P::client_run, ipc::read_client_run),
                               json_member("operation", &P::operation, ipc::read_operation_id)}));
  return record->read(value);
}

// Makes one store entry per material, in the same order, and keeps only the texts: revisions and
// value hashes are dropped. A missing datum stays missing and an empty text stays empty, so note
// "a", no title and cite "" become "a", none and "".
std::vector<store::RescueEntry> plain_rescue_materials(const std::vector<RescueMaterial>& materials) {
  std::vector<store::RescueEntry> out;
  out.reserve(materials.size());
  auto value_of = [](const std::optional<RecoveryMaterialDatum>& d) -> std::optional<std::string> {
    if (!d) return std::nullopt;
    return d->value;
  };
  for (const auto& m : materials) {
    out.push_back(store::RescueEntry{m.id, value_of(m.fields.note), value_of(m.fields.title), value_of(m.fields.cite)});
  }
  return out;
}

}  // namespace scrivlane::lifecycle
