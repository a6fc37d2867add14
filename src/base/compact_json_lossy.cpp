#include "base/compact_json_lossy.h"

namespace scrivlane::base {

std::string compact_json_lossy(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void append_compact_json_lossy(std::string& out, const nlohmann::json& value) {
  // The library's own writer over an adapter that appends to `out`, as dump() does to a fresh
  // string.
  nlohmann::detail::serializer<nlohmann::json> writer(nlohmann::detail::output_adapter<char, std::string>(out), ' ',
                                                      nlohmann::json::error_handler_t::replace);
  writer.dump(value, false, false, 0);
}

}  // namespace scrivlane::base
