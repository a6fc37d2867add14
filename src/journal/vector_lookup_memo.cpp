/*
 * Chooses the set of an id by hashing it and puts a new entry at the front of that set, where find
 * looks first.
 */
#include "journal/vector_lookup_memo.h"

#include <cstring>

namespace scrivlane::journal {

size_t VectorLookupMemo::set_of(std::string_view id) {
  uint64_t h = id.size() * 0x9E3779B97F4A7C15ULL;
  if (id.size() >= 8) {
    uint64_t head, tail;
    std::memcpy(&head, id.data(), 8);
    // For ids of 8 to 15 bytes this word overlaps the head. Beyond 16 bytes the middle is not
    // hashed, so such ids may share a set and only find's comparison tells them apart.
    std::memcpy(&tail, id.data() + id.size() - 8, 8);
    h ^= head * 0xC2B2AE3D27D4EB4FULL;
    h = (h ^ (h >> 29)) + tail * 0x165667B19E3779F9ULL;
  } else {
    for (char c : id) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001B3ULL;
  }
  h ^= h >> 32;
  h *= 0xD6E8FEB86659FD93ULL;
  h ^= h >> 32;
  // The mask keeps the result below kSets only because kSets is a power of two.
  return static_cast<size_t>(h & (kSets - 1));
}

void VectorLookupMemo::remember(std::string_view id, Vector* vector) {
  if (id.size() > kIdBytes) return;
  if (!slots_) slots_ = std::make_unique<Slot[]>(kSets * kWays);
  Slot* set = &slots_[set_of(id) * kWays];
  for (size_t way = kWays - 1; way > 0; --way) set[way] = set[way - 1];
  set[0].vector = vector;
  set[0].length = static_cast<uint8_t>(id.size());
  std::memcpy(set[0].id, id.data(), id.size());
}

}  // namespace scrivlane::journal
