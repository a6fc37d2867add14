// Whether a journal line is valid UTF-8, checked sixteen ASCII bytes at a time.
#pragma once

#include <string_view>

namespace scrivlane::journal {

// True when `line` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF, no sequence cut short): the same answer as base's is_valid_utf8.
bool is_valid_journal_utf8(std::string_view line);

}  // namespace scrivlane::journal
