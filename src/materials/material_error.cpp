/*
 * Sorts material error texts into command errors by comparing the text itself, so the wording of a
 * message decides which code the page receives.
 */
#include "materials/material_error.h"

#include <array>

namespace scrivlane::materials {

namespace {

constexpr std::string_view kTransitionInProgress = "rv:transition-in-progress";

// Matched as beginnings, colon included: "cannot copy file: x" is a write failure, "cannot copy
// file" alone is not.
constexpr std::array<std::string_view, 7> kWriteFailures = {
    "cannot create materials dir:", "cannot create blobs dir:", "cannot copy file:",  "cannot place file:",
    "cannot write material:",       "cannot delete material:",  "state lock poisoned"};

}  // namespace

ipc::V2CommandError map_material_error(std::string_view text) {
  if (text == "rv:stale-document") return ipc::V2CommandError::of("stale-session");
  if (text == kTransitionInProgress) return ipc::V2CommandError::with_detail("operation-capacity", std::string(text));
  for (std::string_view prefix : kWriteFailures) {
    if (text.starts_with(prefix)) return ipc::V2CommandError::with_detail("write-failed", std::string(text));
  }
  return ipc::V2CommandError::with_detail("invalid-target", std::string(text));
}

std::optional<std::string> transition_in_progress_error(bool transition_under_way) {
  if (!transition_under_way) return std::nullopt;
  // Both functions use the one constant, so this text meets the exact comparison in
  // map_material_error.
  return std::string(kTransitionInProgress);
}

}  // namespace scrivlane::materials
