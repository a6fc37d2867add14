#include "document/raw_block_scanner.h"
namespace scrivlane::document {
bool RawBlockScanner::scan_line(std::string_view) { return false; }
}  // namespace scrivlane::document
