// Where fresh node ids come from. The parser, the reparse and the verbs take an IdSource so that
// tests and property tests can fix the ids; an empty IdSource means base::new_ulid().
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace scrivlane::document {

// Returns a fresh id: 26 characters of canonical upper-case ULID text.
using IdSource = std::function<std::string()>;

// A fresh id from `ids`, or from base::new_ulid() when `ids` is empty.
std::string fresh_id(const IdSource& ids);

// A deterministic source: ULIDs with time `unix_ms` and random part counting up from `first`.
// Ids of one source are distinct and valid ULID texts.
IdSource sequential_ids(uint64_t unix_ms = 1700000000000, uint64_t first = 1);

}  // namespace scrivlane::document
