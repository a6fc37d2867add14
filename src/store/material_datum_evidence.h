// Sealed evidence of one held material field: what the page said it still holds for the outgoing
// document, checked against its value hash. A transition carries these, sorted by (material id as
// bytes, field), as the outgoing document's material debt.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store/material_field.h"

namespace scrivlane::store {

struct MaterialDatumEvidence {
  std::string material_id;
  MaterialField field = MaterialField::Note;
  std::string value;
  uint64_t revision = 0;
  std::string value_hash;  // "sha256:" digest of value's bytes

  friend bool operator==(const MaterialDatumEvidence&, const MaterialDatumEvidence&) = default;
};

// Sorts by material id (bytes), then field order.
void sort_material_datum_evidence(std::vector<MaterialDatumEvidence>& evidence);

}  // namespace scrivlane::store
