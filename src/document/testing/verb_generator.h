// Seeded generator of verbs for property tests of apply_verb.
//
// Verbs name sections of the given document most of the time, and now and then "root", the
// special sections or an id the document does not hold, so that every refusal is reached.
#pragma once

#include <random>

#include "document/model.h"
#include "document/verb.h"

namespace scrivlane::document::testing {

// A verb of any of the eighteen kinds for `doc`, drawn from `rng`.
Verb random_verb(const Document& doc, std::mt19937_64& rng);

}  // namespace scrivlane::document::testing
