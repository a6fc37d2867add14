/*
 * Implements a copy-on-write node table whose hash index is kept in step with its entry list.
 * Changes to stored nodes look the id up in the possibly shared table first, so a miss copies
 * nothing, and then call own() to get a table that may be written. Positions found before own()
 * stay valid because it keeps the entry order. Tables and boxes are counted separately, so owning
 * a table does not yet allow writing to a node whose box another table holds.
 */
#include "document/node_map.h"

#include <bit>
#include <new>

namespace scrivlane::document {

namespace {

// Must be a power of two, since probing masks a hash with the slot count minus one.
constexpr size_t kMinSlots = 16;

// The index size for `count` nodes: a power of two at least twice the count.
size_t slots_for(size_t count) { return std::max(kMinSlots, std::bit_ceil(count * 2)); }

}  // namespace

void NodeMap::release(Table* t) {
  if (t == nullptr || t->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  for (Box* box : t->entries) release(box);
  delete t;
}

NodeMap::Table& NodeMap::own() {
  if (table_ == nullptr) {
    table_ = new Table;
    table_->slots.assign(kMinSlots, 0);
    return *table_;
  }
  // The acquire pairs with the release in another copy's decrement, so that copy's last reads come
  // before the writes made here.
  if (table_->refs.load(std::memory_order_acquire) == 1) return *table_;
  const Table& shared = *table_;
  auto* copy = new Table;
  copy->entries = shared.entries;
  // Counted before the old table is given up; otherwise another thread dropping that table last
  // could free the nodes in between.
  for (Box* box : copy->entries) box->refs.fetch_add(1, std::memory_order_relaxed);
  // With 100 nodes `wanted` is 256: an index of 256 slots is copied as it stands, while one of
  // 1024 is rebuilt smaller.
  const size_t wanted = slots_for(shared.entries.size() + 1);
  if (shared.slots.size() <= wanted) {
    copy->slots = shared.slots;
  } else {
    // An index sized for a guess (a parse reserves for more sections than it finds) or for nodes
    // since erased is not copied into every copy that changes: the undo history keeps them.
    copy->slots.assign(wanted, 0);
    const size_t mask = wanted - 1;
    for (uint64_t slot : shared.slots) {
      if (slot == 0) continue;
      size_t pos = slot_hash(slot) & mask;
      while (copy->slots[pos] != 0) pos = (pos + 1) & mask;
      copy->slots[pos] = slot;
    }
  }
  release(table_);
  table_ = copy;
  return *table_;
}

Node& NodeMap::own_node(Table& t, size_t at) {
  Box* box = t.entries[at];
  if (box->refs.load(std::memory_order_acquire) != 1) {
    Box* copy = new Box(box->node);
    release(box);
    t.entries[at] = copy;
    box = copy;
  }
  return box->node;
}

// Places slots by the hash they carry, without reading a node. `capacity` must exceed the number
// of used slots, or the probe for an empty one never ends.
void NodeMap::reindex(Table& t, size_t capacity) {
  std::vector<uint64_t> slots(capacity, 0);
  const size_t mask = capacity - 1;
  for (uint64_t slot : t.slots) {
    if (slot == 0) continue;
    size_t pos = slot_hash(slot) & mask;
    while (slots[pos] != 0) pos = (pos + 1) & mask;
    slots[pos] = slot;
  }
  t.slots = std::move(slots);
}

void NodeMap::add(Table& t, Box* box, uint32_t hash) {
  // With 8 nodes in 16 slots, the ninth gives 18 > 16 and the index grows to 32 first. Lookups of
  // absent ids rely on meeting an empty slot.
  if ((t.entries.size() + 1) * 2 > t.slots.size()) reindex(t, slots_for(t.entries.size() + 1));
  const size_t mask = t.slots.size() - 1;
  size_t pos = hash & mask;
  while (t.slots[pos] != 0) pos = (pos + 1) & mask;
  t.slots[pos] = make_slot(hash, t.entries.size());
  t.entries.push_back(box);
}

// Matches on the entry position and walks past empty slots, so `hash` only sets where the search
// starts. take() relies on this: it may have moved the id out of the node before remove_at()
// hashes it. The entry must be in the index, or the loop never ends.
size_t NodeMap::slot_of(size_t at, uint32_t hash) const {
  const std::vector<uint64_t>& slots = table_->slots;
  const size_t mask = slots.size() - 1;
  size_t pos = hash & mask;
  while (slots[pos] == 0 || slot_index(slots[pos]) != at) pos = (pos + 1) & mask;
  return pos;
}

void NodeMap::remove_at(Table& t, size_t at) {
  std::vector<uint64_t>& slots = t.slots;
  const size_t mask = slots.size() - 1;
  // Linear probing without tombstones: later slots of the run move back into the hole unless
  // their home lies cyclically after the hole and at or before them.
  size_t hole = slot_of(at, hash_of(t.entries[at]->node.id));
  slots[hole] = 0;
  for (size_t pos = (hole + 1) & mask; slots[pos] != 0; pos = (pos + 1) & mask) {
    const size_t home = slot_hash(slots[pos]) & mask;
    // With 16 slots, hole 14 and pos 1, homes 15 and 0 stay, while home 14 moves back, since a
    // lookup starting there would stop at the hole.
    const bool stays = hole <= pos ? (hole < home && home <= pos) : (hole < home || home <= pos);
    if (stays) continue;
    slots[hole] = slots[pos];
    slots[pos] = 0;
    hole = pos;
  }
  // The last entry takes the removed one's place.
  const size_t last = t.entries.size() - 1;
  // Removing entry 1 of 4 rewrites the slot of entry 3 to say 1. When the last entry itself goes,
  // its slot is already cleared.
  if (at != last) {
    Box* moved = t.entries[last];
    slots[slot_of(last, hash_of(moved->node.id))] = make_slot(hash_of(moved->node.id), at);
    t.entries[at] = moved;
  }
  t.entries.pop_back();
}

NodeMap::Unstored NodeMap::Maker::make() {
  // Places in a block are not reused, so the 65th node opens a second block and the maker gives up
  // its use of the first.
  if (block_ == nullptr || block_->used == Block::kBoxes) {
    if (block_ != nullptr) drop(block_);
    block_ = new Block;
  }
  Unstored out;
  out.box_ = new (block_->storage + block_->used * sizeof(Box)) Box;
  out.box_->block = block_;
  ++block_->used;
  block_->live.fetch_add(1, std::memory_order_relaxed);
  return out;
}

Node* NodeMap::get_mutable(std::string_view id) {
  const size_t at = index_of(id, hash_of(id));
  if (at == kNone) return nullptr;
  return &own_node(own(), at);
}

Node* NodeMap::emplace_new(std::string id) {
  const uint32_t hash = hash_of(id);
  if (index_of(id, hash) != kNone) return nullptr;
  Table& t = own();
  auto* box = new Box;
  box->node.id = std::move(id);
  add(t, box, hash);
  return &box->node;
}

bool NodeMap::store(Unstored& unstored) {
  if (unstored.box_ == nullptr) return false;
  const NodeId& id = unstored.box_->node.id;
  const uint32_t hash = hash_of(id);
  if (index_of(id, hash) != kNone) return false;
  add(own(), unstored.box_, hash);
  // The box's single reference passes to the table, so the handle must not release it.
  unstored.box_ = nullptr;
  return true;
}

std::optional<Node> NodeMap::insert_or_replace(Node node) {
  const uint32_t hash = hash_of(node.id);
  const size_t at = index_of(node.id, hash);
  Table& t = own();
  if (at == kNone) {
    add(t, new Box(std::move(node)), hash);
    return std::nullopt;
  }
  Box* box = t.entries[at];
  // The id is the same, so the index needs no change in either case. A box held only here is
  // refilled in place; a shared one is swapped for a new box, leaving the other tables' node
  // untouched.
  if (box->refs.load(std::memory_order_acquire) == 1) {
    std::optional<Node> old = std::move(box->node);
    box->node = std::move(node);
    return old;
  }
  std::optional<Node> old = box->node;
  t.entries[at] = new Box(std::move(node));
  release(box);
  return old;
}

bool NodeMap::emplace(std::string id, Node node) {
  const uint32_t hash = hash_of(id);
  if (index_of(id, hash) != kNone) return false;
  node.id = std::move(id);
  add(own(), new Box(std::move(node)), hash);
  return true;
}

std::optional<Node> NodeMap::take(std::string_view id) {
  const size_t at = index_of(id, hash_of(id));
  if (at == kNone) return std::nullopt;
  Table& t = own();
  Box* box = t.entries[at];
  std::optional<Node> out;
  if (box->refs.load(std::memory_order_acquire) == 1) {
    out = std::move(box->node);
  } else {
    out = box->node;
  }
  remove_at(t, at);
  // Released only after remove_at(), which still reads the id inside the box.
  release(box);
  return out;
}

bool NodeMap::erase(std::string_view id) {
  const size_t at = index_of(id, hash_of(id));
  if (at == kNone) return false;
  Table& t = own();
  Box* box = t.entries[at];
  remove_at(t, at);
  release(box);
  return true;
}

void NodeMap::reserve(size_t count) {
  Table& t = own();
  t.entries.reserve(count);
  if (t.slots.size() < count * 2) reindex(t, slots_for(count));
}

void NodeMap::clear() {
  release(table_);
  table_ = nullptr;
}

bool NodeMap::shares(std::string_view id, const NodeMap& other) const {
  const size_t mine = index_of(id, hash_of(id));
  const size_t theirs = other.index_of(id, hash_of(id));
  return mine != kNone && theirs != kNone && table_->entries[mine] == other.table_->entries[theirs];
}

size_t NodeMap::share_equal_nodes(const NodeMap& other) {
  if (table_ == nullptr || table_ == other.table_) return 0;
  size_t replaced = 0;
  const size_t theirs = other.size();
  // own() is called only once a match is found, so a map with nothing to replace keeps sharing its
  // table.
  for (size_t i = 0; i < size(); ++i) {
    Box* box = table_->entries[i];
    if (i < theirs && other.table_->entries[i] == box) continue;
    const NodeId& id = box->node.id;
    const size_t at = other.index_of(id, hash_of(id));
    if (at == kNone) continue;
    Box* match = other.table_->entries[at];
    if (match == box || !(match->node == box->node)) continue;
    // Owning the table keeps the order of its entries, so `i` still names this node.
    Table& t = own();
    match->refs.fetch_add(1, std::memory_order_relaxed);
    release(t.entries[i]);
    t.entries[i] = match;
    ++replaced;
  }
  return replaced;
}

bool operator==(const NodeMap& a, const NodeMap& b) {
  if (a.table_ == b.table_) return true;
  // Ids are unique within a map, so with equal sizes, finding each of a's nodes in b is enough;
  // entry order does not matter.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const NodeMap::Box* box = a.table_->entries[i];
    if (b.table_->entries[i] == box) continue;
    const Node* other = b.get(box->node.id);
    if (other == nullptr || !(*other == box->node)) return false;
  }
  return true;
}

}  // namespace scrivlane::document
