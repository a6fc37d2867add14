/*
 * Turns an error of the discussion layer into a wire code and detail, judging by the error's text.
 * Coded errors are settled first, against a list of codes that pass through unchanged; plain texts
 * are then compared whole, and after that by their beginnings. A text that matches nothing still
 * gets an answer, "discussion-failed".
 */
#include "discussions/discussion_error.h"

#include <string_view>

#include "ipc/wire_error.h"

namespace scrivlane::discussions {

namespace {

constexpr std::string_view kKept[] = {"read-failed",
                                      "write-failed",
                                      "discussion-cli-missing",
                                      "discussion-key-missing",
                                      "discussion-spawn-failed",
                                      "discussion-engine-stopped",
                                      "discussion-web-unsupported"};
constexpr ipc::WireCodes kCodes{kKept, {}, "discussion-failed"};

// Matched byte for byte, so the trailing space in "unknown " counts: "unknown node n1" is an
// invalid target, while a bare "unknown" falls through to "discussion-failed".
constexpr std::string_view kInvalidTarget[] = {"unknown ",
                                               "invalid ",
                                               "no document",
                                               "discussion is not live",
                                               "discussion is closing",
                                               "discussion belongs",
                                               "discussion is owned",
                                               "cannot read discussion:",
                                               "bad discussion file:",
                                               "discussion id mismatch",
                                               "the anchor node"};

bool is_kept(std::string_view code) {
  for (std::string_view kept : kKept) {
    if (code == kept) return true;
  }
  return false;
}

}  // namespace

ipc::V2CommandError discussion_error_to_wire(base::Error error) {
  if (error.is_rv() && is_kept(error.rv_code())) return ipc::wire_error(error, kCodes);
  std::string text = error.text();
  // A coded error ends here at the latest, so the texts and prefixes below are tried on plain
  // errors only.
  if (error.is_rv()) return ipc::V2CommandError::with_detail("discussion-failed", std::move(text));
  // Must come before the prefix loop: "discussion is owned" in the table matches this text too and
  // would answer "invalid-target".
  if (text == "discussion is owned by another pane")
    return ipc::V2CommandError::with_detail("stale-pane", std::move(text));
  for (std::string_view prefix : kInvalidTarget) {
    if (text.starts_with(prefix)) return ipc::V2CommandError::with_detail("invalid-target", std::move(text));
  }
  return ipc::V2CommandError::with_detail("discussion-failed", std::move(text));
}

}  // namespace scrivlane::discussions
