#include "journal/journal_event.h"

#include <cstdint>

#include "base/json_writer.h"
#include "base/time.h"

namespace scrivlane::journal {

nlohmann::json make_journal_event(std::string_view ev, std::string_view node, nlohmann::json extra) {
  int64_t now = base::now_unix_ms();
  nlohmann::json event = nlohmann::json::object();
  event["ts"] = static_cast<uint64_t>(now < 0 ? 0 : now);
  event["ev"] = std::string(ev);
  event["node"] = std::string(node);
  if (extra.is_object()) {
    for (auto& [key, value] : extra.items()) event[key] = std::move(value);
  }
  return event;
}

void append_journal_line(std::string& out, const nlohmann::json& value) {
  // nlohmann::json keeps object members in a std::map<std::string>, whose order is the byte
  // order of the keys; the compact writer writes them in that order.
  base::append_json(out, value);
  out.push_back('\n');
}

}  // namespace scrivlane::journal
