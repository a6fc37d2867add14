// The order of version texts: a version is read as a list of numbers, one per "."-separated
// piece, and two lists are compared position by position.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace scrivlane::base {

// Splits `version` at every "."; each piece's number is the decimal value of its leading ASCII
// digits. A piece without leading digits, or whose digits exceed 2^64-1, counts as 0. The empty
// text gives [0]. "1.0.0-beta.2" reads as [1, 0, 0, 2], "0.17.0-rc1" as [0, 17, 0].
std::vector<uint64_t> split_version_numbers(std::string_view version);

// True when `candidate` is newer than `current`: the first position at which their numbers differ
// (a missing position counting as 0) holds the greater number in `candidate`. Equal lists, such
// as "0.16" and "0.16.0.0", are not newer.
bool version_is_newer(std::string_view candidate, std::string_view current);

}  // namespace scrivlane::base
