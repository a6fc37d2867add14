#include "base/json_i32.h"

#include <limits>

#include "base/json_messages.h"

namespace scrivlane::base {

Result<int32_t> read_json_i32(const Json& value) {
  if (value.is_number_unsigned()) {
    const uint64_t n = value.get<uint64_t>();
    if (n <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return static_cast<int32_t>(n);
    return fail(json_invalid_value(value, "i32"));
  }
  if (value.is_number_integer()) {
    const int64_t n = value.get<int64_t>();
    if (n >= std::numeric_limits<int32_t>::min() && n <= std::numeric_limits<int32_t>::max()) {
      return static_cast<int32_t>(n);
    }
    return fail(json_invalid_value(value, "i32"));
  }
  return fail(json_invalid_type(value, "i32"));
}

}  // namespace scrivlane::base
