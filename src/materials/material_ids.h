// Where the ids of new materials come from: a fresh ULID each (base's id source), which tests can
// fix.
#pragma once

#include <string>

#include "base/id_source.h"

namespace scrivlane::materials {

// A fresh id for a new material: 26 characters of ULID text.
std::string new_material_id();

// Tests only: new material ids come from `ids` (fresh ULIDs again when empty). The source is
// process-wide and used under a lock of its own; a test that sets it restores it.
void set_material_ids_for_testing(base::IdSource ids);

}  // namespace scrivlane::materials
