#include "document/lines.h"
namespace scrivlane::document {
std::vector<SourceLine> split_lines(std::string_view) { return {}; }
SourceLine line_at(std::string_view text, size_t pos) { return {text.substr(pos), {}}; }
bool has_front_matter(std::span<const SourceLine>) { return false; }
std::optional<uint8_t> setext_heading_level(std::string_view) { return std::nullopt; }
std::string_view trim_line_blanks_end(std::string_view s) { return s; }
bool is_blank_line(std::string_view s) { return s.empty(); }
Indentation indentation_of(std::string_view) { return {}; }
bool is_atx_opening(std::string_view) { return false; }
}  // namespace scrivlane::document
