#include "document/reparse.h"
namespace scrivlane::document {
Document reparse_model(const Document& m, std::string_view, const std::optional<CaptureHint>&, const IdSource&) { return m; }
}  // namespace scrivlane::document
