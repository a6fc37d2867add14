// The authoritative snapshot: the JSON text of a successor's DocumentSnapshot with the members of
// every object in the byte order of their names ("dirty" first, "rootId" last), written once and
// shared by the committed-core status that carries it.
#pragma once

#include <string>

#include "store/snapshot.h"

namespace scrivlane::lifecycle {

std::string authoritative_snapshot_json(const store::DocumentSnapshot& snapshot);

}  // namespace scrivlane::lifecycle
