// Readable test output for the document model.
#pragma once

#include <ostream>

#include "document/model.h"

namespace scrivlane::document {

void PrintTo(const Node& node, std::ostream* os);

}  // namespace scrivlane::document
