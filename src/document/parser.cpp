#include "document/parser.h"
namespace scrivlane::document {
std::optional<AtxHeading> parse_atx_heading(std::string_view) { return std::nullopt; }
Document parse_document(std::string_view, std::string_view, bool, const IdSource&) { return {}; }
std::vector<HeadingLineInfo> rescan_heading_lines(std::span<const SourceLine>, RawBlockScanner&, size_t) { return {}; }
}  // namespace scrivlane::document
