// A small direct-mapped memo in front of a replay state's map of class vectors.
//
// A journal names a section by its id on every line, and a lookup in the node-based map costs a
// few cache misses (bucket, node, the id's own storage). The memo keeps ids of up to 30 bytes
// inline with a pointer to their vectors, two to a set, so a repeated lookup touches one set; a
// third id of a set pushes out the older of the two; longer ids are never kept.
//
// The pointers belong to the map of the state that holds the memo: they stay valid while entries
// are only added to that map or their vectors changed (the map's nodes never move), and the memo
// must be cleared before an entry is erased or the map replaced. A copied or moved memo starts
// empty, so a copied or moved state never points into the map it came from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "journal/class_vector.h"

namespace scrivlane::journal {

class VectorLookupMemo {
 public:
  using Vector = ClassVector;

  VectorLookupMemo() = default;
  VectorLookupMemo(const VectorLookupMemo&) {}
  VectorLookupMemo(VectorLookupMemo&& other) noexcept { other.clear(); }
  VectorLookupMemo& operator=(const VectorLookupMemo& other) {
    if (this != &other) clear();
    return *this;
  }
  VectorLookupMemo& operator=(VectorLookupMemo&& other) noexcept {
    clear();
    other.clear();
    return *this;
  }

  // The vector remembered for `id`, or null.
  Vector* find(std::string_view id) const {
    if (!slots_ || id.size() > kIdBytes) return nullptr;
    const Slot* set = &slots_[set_of(id) * kWays];
    for (size_t way = 0; way < kWays; ++way) {
      const Slot& slot = set[way];
      if (slot.vector != nullptr && slot.length == id.size() && same_id(slot.id, id)) {
        return slot.vector;
      }
    }
    return nullptr;
  }

  // Remembers `vector` as the vector of `id` (nothing for an id longer than 30 bytes).
  void remember(std::string_view id, Vector* vector);

  // Forgets every id.
  void clear() { slots_.reset(); }

 private:
  // Two ids per set: a new id goes first and the set's first id moves second.
  static constexpr size_t kSets = 4096;
  static constexpr size_t kWays = 2;
  static constexpr size_t kIdBytes = 30;
  struct Slot {
    Vector* vector = nullptr;
    uint8_t length = 0;
    char id[kIdBytes];
  };

  static size_t set_of(std::string_view id);

  // Whether the `id.size()` bytes at `kept` are those of `id` (at most kIdBytes), compared as a
  // few overlapping words instead of through a library call.
  static bool same_id(const char* kept, std::string_view id) {
    const size_t n = id.size();
    uint64_t a[2], b[2];
    if (n >= 16) {
      std::memcpy(a, kept, 16);
      std::memcpy(b, id.data(), 16);
      if (((a[0] ^ b[0]) | (a[1] ^ b[1])) != 0) return false;
      std::memcpy(a, kept + n - 16, 16);
      std::memcpy(b, id.data() + n - 16, 16);
      return ((a[0] ^ b[0]) | (a[1] ^ b[1])) == 0;
    }
    if (n >= 8) {
      std::memcpy(&a[0], kept, 8);
      std::memcpy(&a[1], kept + n - 8, 8);
      std::memcpy(&b[0], id.data(), 8);
      std::memcpy(&b[1], id.data() + n - 8, 8);
      return ((a[0] ^ b[0]) | (a[1] ^ b[1])) == 0;
    }
    return std::memcmp(kept, id.data(), n) == 0;
  }

  std::unique_ptr<Slot[]> slots_;
};

}  // namespace scrivlane::journal
