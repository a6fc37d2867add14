/*
 * Turns a transition request into one JSON object and digests its canonical text, and separately
 * checks and digests a list of recovery materials. Both paths build a material through
 * rescue_material_json, so a material has the same shape in either digest. They differ in order:
 * the fingerprint keeps the materials as the request lists them, the payload digest sorts them by
 * id. The member names and kind strings are part of the digested text, so changing one changes the
 * digests.
 */
#include "lifecycle/request_fingerprint.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "base/canonical_json.h"

namespace scrivlane::lifecycle {

namespace {

using nlohmann::json;

json datum_json(const RecoveryMaterialDatum& d) {
  return json{{"value", d.value}, {"revision", d.revision}, {"valueHash", d.value_hash}};
}

// Visits the variant and tags the result with a "kind". A new alternative needs its own branch,
// since the lambda would otherwise reach its end without a value.
json target_json(const TransitionTarget& target) {
  using T = TransitionTarget;
  return std::visit(
      [](const auto& t) -> json {
        using K = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<K, T::Open>) return json{{"kind", "open"}, {"path", t.path}};
        if constexpr (std::is_same_v<K, T::Create>) return json{{"kind", "create"}, {"path", t.path}};
        if constexpr (std::is_same_v<K, T::Reload>) {
          return json{{"kind", "reload"}, {"intent", t.intent == ReloadIntent::Chosen ? "chosen" : "automatic"}};
        }
        if constexpr (std::is_same_v<K, T::Close>) return json{{"kind", "close"}};
        if constexpr (std::is_same_v<K, T::ExitNormal>) return json{{"kind", "exit-normal"}};
        if constexpr (std::is_same_v<K, T::RestartUpdate>) return json{{"kind", "restart-update"}};
      },
      target.value);
}

// Works like target_json; only replace-current-path carries a second member, so the other policies
// are told apart by "kind" alone.
json policy_json(const TransitionPolicy& policy) {
  using P = TransitionPolicy;
  return std::visit(
      [](const auto& p) -> json {
        using K = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<K, P::Preserve>) return json{{"kind", "preserve"}};
        if constexpr (std::is_same_v<K, P::FollowDisk>) return json{{"kind", "follow-disk"}};
        if constexpr (std::is_same_v<K, P::TakeDisk>) return json{{"kind", "take-disk"}};
        if constexpr (std::is_same_v<K, P::ReplaceCurrentPath>) {
          return json{{"kind", "replace-current-path"}, {"target", p.target}};
        }
      },
      policy.value);
}

ipc::V2CommandError recovery_failed(std::string detail) {
  return ipc::V2CommandError{"recovery-failed", std::move(detail), std::nullopt};
}

}  // namespace

json rescue_material_json(const RescueMaterial& material) {
  json fields = json::object();
  // An absent field is left out instead of written as null, and that difference shows in the
  // digest.
  if (material.fields.note) fields["note"] = datum_json(*material.fields.note);
  if (material.fields.title) fields["title"] = datum_json(*material.fields.title);
  if (material.fields.cite) fields["cite"] = datum_json(*material.fields.cite);
  return json{{"id", material.id}, {"fields", std::move(fields)}};
}

json transition_request_json(const TransitionRequest& request) {
  json materials = json::array();
  for (const auto& m : request.recovery_materials) materials.push_back(rescue_material_json(m));
  // Stays null when the request resolves no conflict, so the member is present either way.
  json resolution = nullptr;
  if (request.conflict_resolution) {
    const ConflictResolution& r = *request.conflict_resolution;
    resolution = json{
        {"session", r.session}, {"conflict", r.conflict}, {"observedHash", r.observed_hash}, {"decision", r.decision}};
  }
  return json{
      {"operation", {{"clientRun", request.operation.client_run}, {"sequence", request.operation.sequence}}},
      {"expectedSession", request.expected_session ? json(*request.expected_session) : json(nullptr)},
      {"target", target_json(request.target)},
      {"policy", policy_json(request.policy)},
      {"recoveryMaterials", std::move(materials)},
      {"recoveryPayloadDigest", request.recovery_payload_digest},
      {"conflictResolution", std::move(resolution)},
  };
}

std::string request_fingerprint(const TransitionRequest& request) {
  return base::canonical_json_digest(transition_request_json(request));
}

// The digest does not depend on the order of the input, and an empty list is valid and gives the
// digest of "[]". Checks run in id order, so the error reported belongs to the lowest failing id.
std::expected<std::string, ipc::V2CommandError> normalize_recovery_payload(
    const std::vector<RescueMaterial>& materials) {
  // Pointers are sorted instead of copies; they and the views in `seen` stay valid because
  // `materials` outlives the call.
  std::vector<const RescueMaterial*> ordered;
  ordered.reserve(materials.size());
  for (const auto& m : materials) ordered.push_back(&m);
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const RescueMaterial* a, const RescueMaterial* b) { return a->id < b->id; });
  std::set<std::string_view> seen;
  json payload = json::array();
  for (const RescueMaterial* m : ordered) {
    // With equal ids the first material is checked in full before the second is found to be a
    // duplicate, so a bad hash in the first is reported instead of the duplicate.
    if (!seen.insert(m->id).second)
      return std::unexpected(recovery_failed("recovery payload contains a duplicate material id"));
    const RescueMaterialFields& f = m->fields;
    // Presence counts, not content: a field with an empty value is enough.
    if (!f.note && !f.title && !f.cite) {
      return std::unexpected(recovery_failed("recovery material must contain at least one recoverable field"));
    }
    const std::pair<std::string_view, const std::optional<RecoveryMaterialDatum>*> fields[] = {
        {"note", &f.note}, {"title", &f.title}, {"cite", &f.cite}};
    for (const auto& [name, datum] : fields) {
      if (!*datum) continue;
      // Compared as plain text, so the right digest in uppercase digits is a mismatch.
      if (base::value_hash((*datum)->value) != (*datum)->value_hash) {
        return std::unexpected(
            recovery_failed(fmt::format("recovery payload value hash mismatch for {}/{}", m->id, name)));
      }
    }
    payload.push_back(rescue_material_json(*m));
  }
  return base::canonical_json_digest(payload);
}

}  // namespace scrivlane::lifecycle
