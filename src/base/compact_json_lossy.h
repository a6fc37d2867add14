// The compact text of a JSON value for output that must never fail: a line of the shell, an
// answer, an engine's output line. Texts that are not valid UTF-8 do not abort the write: each
// invalid byte sequence is written as U+FFFD. Everything else is the library's compact form
// (members in the value's own order, no whitespace, non-ASCII characters as they are).
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace scrivlane::base {

std::string compact_json_lossy(const nlohmann::json& value);

// Appends the same text to `out`, without a buffer of its own.
void append_compact_json_lossy(std::string& out, const nlohmann::json& value);

}  // namespace scrivlane::base
