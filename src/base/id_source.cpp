#include "base/id_source.h"

#include <memory>

#include "base/ulid.h"

namespace scrivlane::base {

std::string fresh_id(const IdSource& ids) { return ids ? ids() : new_ulid(); }

IdSource sequential_ids(uint64_t unix_ms, uint64_t first) {
  auto next = std::make_shared<uint64_t>(first);
  return [unix_ms, next]() {
    uint8_t random[10] = {};
    uint64_t n = (*next)++;
    for (int i = 9; i >= 2; --i) {
      random[i] = static_cast<uint8_t>(n & 0xFF);
      n >>= 8;
    }
    return ulid_from_parts(unix_ms, random);
  };
}

}  // namespace scrivlane::base
