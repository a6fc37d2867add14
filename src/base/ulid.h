// ULIDs: 26 characters of Crockford base32, 48 bits of milliseconds then 80 random bits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace scrivlane::base {

// True when `text` is exactly 26 characters, each an ASCII digit or an ASCII letter other than
// I, L, O and U, in either case. Any first character is accepted and no alias is folded: this is
// the test by which node ids are recognised in markers and link targets.
bool is_ulid_text(std::string_view text);

// A fresh ULID in its canonical upper-case text, from the current clock and getrandom(2) (read a
// block at a time per thread; each random byte serves one id only).
std::string new_ulid();

// A ULID from the given time and 10 random bytes (for tests and seeded generators).
std::string ulid_from_parts(uint64_t unix_ms, const uint8_t random[10]);

}  // namespace scrivlane::base
