// The reader of a signed 32-bit integer member.
#pragma once

#include <cstdint>

#include "base/json_reader.h"

namespace scrivlane::base {

// A JSON integer in -2147483648..=2147483647. A number with a fraction or an exponent, and any
// other kind of value, is "invalid type: {}, expected i32"; an integer outside the range is
// "invalid value: integer `{}`, expected i32".
Result<int32_t> read_json_i32(const Json& value);

}  // namespace scrivlane::base
