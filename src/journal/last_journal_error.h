// The process-wide slot of the last failed best-effort journal append.
//
// It holds the failure text of the most recent best-effort append that failed; a later failure
// replaces it and a successful append leaves it alone. It is emptied only by being taken (the
// journal batch command reports the text as its warning). One slot serves every document. Its
// mutex is never held while another lock is taken.
#pragma once

#include <optional>
#include <string>

namespace scrivlane::journal {

// Stores `text`, dropping any text held before.
void store_last_journal_error(std::string text);

// The held text, if any, leaving the slot empty.
std::optional<std::string> take_last_journal_error();

}  // namespace scrivlane::journal
