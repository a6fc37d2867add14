// The JSON objects a transition request and its recovery materials are digested over, and the
// digests: the request fingerprint that recognises a repeated request, and the digest of the
// normalised recovery payload that the page computes the same way.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ipc/command_error.h"
#include "lifecycle/transition_request.h"

namespace scrivlane::lifecycle {

// {id, fields}: fields holds "note", "title", "cite" only when present, each {value, revision,
// valueHash}.
nlohmann::json rescue_material_json(const RescueMaterial& material);

// The seven members {operation, expectedSession, target, policy, recoveryMaterials (request
// order), recoveryPayloadDigest, conflictResolution}, absent optionals as null.
nlohmann::json transition_request_json(const TransitionRequest& request);

// "sha256:" digest of the canonical text of transition_request_json.
std::string request_fingerprint(const TransitionRequest& request);

// Orders the materials by id (stable), refuses a duplicate id, a material without a field and a
// value hash that is not the digest of its value, and answers the digest of the canonical text
// of the ordered payload. Every failure has code "recovery-failed": "recovery payload contains a
// duplicate material id", "recovery material must contain at least one recoverable field",
// "recovery payload value hash mismatch for {id}/{field}".
std::expected<std::string, ipc::V2CommandError> normalize_recovery_payload(
    const std::vector<RescueMaterial>& materials);

}  // namespace scrivlane::lifecycle
