// Where fresh ids come from. Node ids (the parser, the reparse and the verbs), client run ids,
// takeover lease ids and recovery bundle names are drawn from an IdSource so that tests and
// property tests can fix them; an empty IdSource means new_ulid().
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace scrivlane::base {

// Returns a fresh id: 26 characters of canonical upper-case ULID text.
using IdSource = std::function<std::string()>;

// A fresh id from `ids`, or from new_ulid() when `ids` is empty.
std::string fresh_id(const IdSource& ids);

// A deterministic source: ULIDs with time `unix_ms` and random part counting up from `first`.
// Ids of one source are distinct and valid ULID texts.
IdSource sequential_ids(uint64_t unix_ms = 1700000000000, uint64_t first = 1);

}  // namespace scrivlane::base
