/*
 * Draws an id from the given source, or a new ULID when it is empty.
 */
#include "document/id_source.h"
#include "base/ulid.h"
namespace scrivlane::document {
std::string fresh_id(const IdSource& ids) { return ids ? ids() : base::new_ulid(); }
IdSource sequential_ids(uint64_t, uint64_t) { return {}; }
}  // namespace scrivlane::document
