#include "mutation/document_error_code.h"

#include <array>
#include <optional>
#include <string>

namespace scrivlane::mutation {

namespace {

constexpr std::array<std::string_view, 24> kPassThrough = {
    "write-failed",      "conflict-held",   "external-change",      "role-node-fixed",         "conflict-not-held",
    "unknown-node",      "root-fixed",      "root-no-siblings",     "root-title-is-file",      "too-deep",
    "already-top-level", "no-next-sibling", "into-own-subtree",     "already-first",           "already-last",
    "already-in-place",  "aside-boundary",  "already-in-graveyard", "purge-outside-graveyard", "nothing-to-undo",
    "nothing-to-redo",   "embed-cycle",     "verb-invariant",       "split-conflict"};

std::string_view wire_code(std::string_view code) {
  if (code == "stale-document") return "stale-session";
  if (code == "transition-in-progress") return "operation-capacity";
  for (std::string_view kept : kPassThrough) {
    if (code == kept) return kept;
  }
  return "invalid-target";
}

}  // namespace

ipc::V2CommandError document_error_code(std::string_view text) {
  constexpr std::string_view kPrefix = "rv:";
  if (!text.starts_with(kPrefix)) return ipc::V2CommandError::with_detail("invalid-target", std::string(text));
  const std::string_view rest = text.substr(kPrefix.size());
  const size_t blank = rest.find(' ');
  const std::string_view code = rest.substr(0, blank);
  if (code.empty()) return ipc::V2CommandError::with_detail("invalid-target", std::string(text));
  std::optional<std::string> detail;
  if (blank != std::string_view::npos && blank + 1 < rest.size()) detail = std::string(rest.substr(blank + 1));
  return ipc::V2CommandError{std::string(wire_code(code)), std::move(detail), std::nullopt};
}

}  // namespace scrivlane::mutation
