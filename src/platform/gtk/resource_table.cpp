/*
 * Reads a resource handle out of a JSON argument and checks its range before narrowing it to 32
 * bits.
 */
#include "platform/gtk/resource_table.h"

#include <limits>

namespace scrivlane::platform::gtk {

std::optional<ResourceId> read_resource_id(const nlohmann::json* value) {
  if (!value || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned()) {
    // Compared in 64 bits: 4294967297 narrowed first would pass as 1.
    auto n = value->get<uint64_t>();
    if (n == 0 || n > std::numeric_limits<ResourceId>::max()) return std::nullopt;
    return static_cast<ResourceId>(n);
  }
  auto n = value->get<int64_t>();
  if (n <= 0 || n > std::numeric_limits<ResourceId>::max()) return std::nullopt;
  return static_cast<ResourceId>(n);
}

}  // namespace scrivlane::platform::gtk
