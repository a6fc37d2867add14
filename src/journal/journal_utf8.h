// Whether a journal line is valid UTF-8: base's check, which reads ASCII sixteen bytes at a time.
#pragma once

#include <string_view>

#include "base/utf.h"

namespace scrivlane::journal {

// True when `line` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF, no sequence cut short).
inline bool is_valid_journal_utf8(std::string_view line) { return base::is_valid_utf8(line); }

}  // namespace scrivlane::journal
