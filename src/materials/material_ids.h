// Where the ids of new materials and pasted images come from: fresh ULIDs, or the source a test
// installed so that ids, names and journal lines can be compared byte for byte.
#pragma once

#include <string>

#include "base/id_source.h"

namespace scrivlane::materials {

// A fresh id from the process's material id source (new_ulid() unless a test set one). Safe to
// call from any thread.
std::string new_material_id();

// Replaces the process's material id source (empty: new_ulid()) and answers the previous one, so
// that a test can restore it.
base::IdSource set_material_ids_for_testing(base::IdSource ids);

}  // namespace scrivlane::materials
