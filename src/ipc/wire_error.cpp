/*
 * Maps an inner error to its wire form by looking its code up in the family's table and carrying
 * the detail over unchanged.
 */
#include "ipc/wire_error.h"

#include <optional>
#include <string>

namespace scrivlane::ipc {

namespace {

std::string_view wire_code(std::string_view code, const WireCodes& codes) {
  for (std::string_view kept : codes.kept) {
    // Returns the table's view, not `code`, so the result never points into the error.
    if (code == kept) return kept;
  }
  // Reached only when no kept code matched, so a code in both lists goes out unchanged; among
  // duplicates the first entry wins.
  for (const WireCodes::Renamed& renamed : codes.renamed) {
    if (code == renamed.from) return renamed.to;
  }
  return codes.fallback;
}

}  // namespace

V2CommandError wire_error(const base::Error& error, const WireCodes& codes) {
  const std::string_view code = error.rv_code();
  if (code.empty()) return V2CommandError::with_detail(codes.fallback, error.text());
  std::optional<std::string> detail;
  if (!error.rv_detail().empty()) detail = std::string(error.rv_detail());
  return V2CommandError{std::string(wire_code(code, codes)), std::move(detail), std::nullopt};
}

}  // namespace scrivlane::ipc
