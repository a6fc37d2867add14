/*
 * Stores commands in a deque and finds them through a hashed array of pointers to its entries.
 * Adding checks for a duplicate, stores the entry, then places its pointer or rebuilds the array.
 */
#include "ipc/command_table.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

namespace scrivlane::ipc {

namespace {

// Copying with memcpy allows a read from any address, aligned or not.
uint64_t load_word(const char* p) {
  uint64_t w = 0;
  std::memcpy(&w, p, sizeof w);
  return w;
}

constexpr size_t kFirstSlotCount = 64;

}  // namespace

uint64_t CommandTable::name_hash(std::string_view name) {
  constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
  const size_t n = name.size();
  uint64_t h = n * kMul;
  // The words may overlap: 20 bytes are sampled at offsets 0, 6 and 12, and 8 bytes give the same
  // word three times.
  if (n >= sizeof(uint64_t)) {
    // The first, middle and last words: the names of one family share their first bytes.
    const char* p = name.data();
    h ^= load_word(p) * 0xC2B2AE3D27D4EB4Full;
    h = (h ^ load_word(p + (n - sizeof(uint64_t)) / 2)) * kMul;
    h = (h ^ load_word(p + n - sizeof(uint64_t))) * 0x165667B19E3779F9ull;
  } else {
    for (const char c : name) h = (h ^ static_cast<unsigned char>(c)) * kMul;
  }
  return h ^ (h >> 29);
}

void CommandTable::place(const Entry* entry) {
  const size_t mask = slots_.size() - 1;
  size_t i = name_hash(entry->name) & mask;
  while (slots_[i] != nullptr) i = (i + 1) & mask;
  slots_[i] = entry;
}

base::Result<void> CommandTable::add(std::string_view name, CommandRuns runs, CommandHandler handler) {
  if (find(name) != nullptr) return base::fail(fmt::format("command {} already exists", name));
  const Entry& e = entries_.emplace_back(Entry{std::string(name), runs, std::move(handler)});
  // The first entry makes 64 slots and the 33rd, as 66 exceeds 64, makes 128. The mask changes
  // with the size, so every entry is placed again, the new one included.
  if (entries_.size() * 2 > slots_.size()) {
    slots_.assign(std::max(kFirstSlotCount, slots_.size() * 2), nullptr);
    for (const Entry& placed : entries_) place(&placed);
  } else {
    place(&e);
  }
  return {};
}

const CommandTable::Entry* CommandTable::find(std::string_view name) const {
  if (slots_.empty()) return nullptr;
  const size_t mask = slots_.size() - 1;
  for (size_t i = name_hash(name) & mask;; i = (i + 1) & mask) {
    const Entry* e = slots_[i];
    // At least half the slots are empty, so the probe ends.
    if (e == nullptr) return nullptr;
    if (e->name.size() == name.size() && std::memcmp(e->name.data(), name.data(), name.size()) == 0) return e;
  }
}

}  // namespace scrivlane::ipc
