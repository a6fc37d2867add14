// Journal events made by the core, and the text of one journal line.
//
// A document's journal ("journal.jsonl" in its sidecar folder) holds one compact JSON value per
// line. A line is written with the members of every object, at every depth, in byte order of
// their keys; without blanks; strings as UTF-8 with only '"' and '\' escaped by a backslash,
// \b \t \n \f \r, the other bytes below 0x20 as \u00xx (lowercase hex), everything else (non-ASCII
// included) unchanged; integers in plain decimal, other numbers in the shortest form that reads
// back, non-finite numbers as null. A line never holds a line feed of its own.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace scrivlane::journal {

// {"ts": now, "ev": ev, "node": node} with every member of `extra` added when it is an object (a
// member named "ts", "ev" or "node" replaces the one built before); any other `extra` adds
// nothing. "ts" is milliseconds since the Unix epoch by the process clock (base/time.h), 0 when
// the clock reads a time before the epoch. Never fails.
nlohmann::json make_journal_event(std::string_view ev, std::string_view node,
                                  nlohmann::json extra = nlohmann::json::object());

// Appends the line of `value` to `out`: its compact text as above and one line feed.
void append_journal_line(std::string& out, const nlohmann::json& value);

}  // namespace scrivlane::journal
