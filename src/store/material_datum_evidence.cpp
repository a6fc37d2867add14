/*
 * Orders evidence in place by material id and then by field number; entries equal in both keep
 * their given order.
 */
#include "store/material_datum_evidence.h"

#include <algorithm>
#include <tuple>

namespace scrivlane::store {

void sort_material_datum_evidence(std::vector<MaterialDatumEvidence>& evidence) {
  std::stable_sort(evidence.begin(), evidence.end(),
                   [](const MaterialDatumEvidence& a, const MaterialDatumEvidence& b) {
                     return std::tie(a.material_id, a.field) < std::tie(b.material_id, b.field);
                   });
}

}  // namespace scrivlane::store
