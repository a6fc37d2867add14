// The nodes of a document by id, shared between copies.
//
// A NodeMap has value semantics: a copy behaves exactly like a deep copy, and changing it never
// changes the original. Copies share what neither changed: copying a map costs a reference count,
// the first change of a copy copies its table of node pointers (8 bytes a node in the table plus
// an index of about 16), and a node is copied only when it is changed through a copy that shares
// it. The undo history keeps the models of up to 100 steps this way for little more than the
// nodes the steps changed.
//
// Each node is stored under its own `id`; changing the id of a stored node is not allowed (take
// it out and insert it again). Iteration visits the nodes in insertion order, except that erasing
// a node moves the last one into its place.
//
// Pointers and references to stored nodes stay valid until that node is erased or replaced, or
// the map is destroyed; a pointer handed out for writing (`get_mutable`, `emplace_new`) may be
// written through only until the map is next copied (the copy would share the node) or the node
// is handed out for writing again through another copy.
//
// Thread safety: copies of one map may be read, copied and destroyed on different threads at the
// same time; one NodeMap object needs external synchronisation like any standard container.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "document/node.h"

namespace scrivlane::document {

class NodeMap {
  struct Block;
  // A stored node with the number of tables that hold it, and the block it was made in (null for
  // a node allocated alone).
  struct Box {
    explicit Box(Node n) : node(std::move(n)) {}
    Box() = default;
    std::atomic<size_t> refs{1};
    Block* block = nullptr;
    Node node;
  };
  // Storage for boxes made together by a `Maker`: freed when the last box made in it is destroyed
  // and its maker is gone. `live` counts those boxes, plus one while the maker may still use it.
  struct Block {
    std::atomic<size_t> live{1};
    size_t used = 0;
    static constexpr size_t kBoxes = 64;
    alignas(Box) unsigned char storage[kBoxes * sizeof(Box)];
  };
  // The nodes in iteration order, and an open-addressing index over them: each used slot holds
  // the low 32 bits of the id's hash (high half) and the entry's position plus one (low half).
  struct Table {
    std::atomic<size_t> refs{1};
    std::vector<Box*> entries;
    std::vector<uint64_t> slots;  // a power of two in size, at most half full
  };

 public:
  // Visits (id, node) pairs; `it->second` and structured bindings work as for a standard map.
  class const_iterator {
   public:
    using value_type = std::pair<const NodeId&, const Node&>;
    using reference = value_type;
    using difference_type = std::ptrdiff_t;
    using iterator_category = std::forward_iterator_tag;
    struct Arrow {
      value_type pair;
      const value_type* operator->() const { return &pair; }
    };

    const_iterator() = default;
    reference operator*() const { return {(*at_)->node.id, (*at_)->node}; }
    Arrow operator->() const { return Arrow{**this}; }
    const_iterator& operator++() {
      ++at_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator old = *this;
      ++at_;
      return old;
    }
    friend bool operator==(const const_iterator&, const const_iterator&) = default;

   private:
    friend class NodeMap;
    explicit const_iterator(Box* const* at) : at_(at) {}
    Box* const* at_ = nullptr;
  };
  using iterator = const_iterator;

  // A node that no map stores yet, made by a `Maker` and stored by `store`: a parse fills in
  // its nodes as it reads them and stores them once it knows which ids they keep. A handle still
  // holding its node frees it. Move-only.
  class Unstored {
   public:
    Unstored() = default;
    Unstored(Unstored&& other) noexcept : box_(std::exchange(other.box_, nullptr)) {}
    Unstored& operator=(Unstored&& other) noexcept {
      std::swap(box_, other.box_);
      return *this;
    }
    Unstored(const Unstored&) = delete;
    Unstored& operator=(const Unstored&) = delete;
    ~Unstored() {
      if (box_ != nullptr) NodeMap::release(box_);
    }

   private:
    friend class NodeMap;
    Box* box_ = nullptr;
  };

  // Makes unstored nodes in blocks of 64, one allocation a block instead of one a node: a parse
  // makes all its nodes this way. A block lives until its maker and every node made in it are
  // gone, so a node kept long after its siblings keeps their block's storage (about 18 KB). Used
  // by one thread at a time; the nodes it makes behave like any others.
  class Maker {
   public:
    Maker() = default;
    Maker(const Maker&) = delete;
    Maker& operator=(const Maker&) = delete;
    ~Maker() {
      if (block_ != nullptr) drop(block_);
    }
    // A new node with every field empty, held by its handle; `node` is where to fill it in (the
    // address stays the same once it is stored).
    Unstored make();

   private:
    Block* block_ = nullptr;
  };

  NodeMap() = default;
  NodeMap(const NodeMap& other) noexcept : table_(other.table_) {
    if (table_ != nullptr) table_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  NodeMap(NodeMap&& other) noexcept : table_(std::exchange(other.table_, nullptr)) {}
  NodeMap& operator=(const NodeMap& other) noexcept {
    NodeMap copy(other);
    std::swap(table_, copy.table_);
    return *this;
  }
  NodeMap& operator=(NodeMap&& other) noexcept {
    NodeMap taken(std::move(other));
    std::swap(table_, taken.table_);
    return *this;
  }
  ~NodeMap() { release(table_); }

  size_t size() const { return table_ == nullptr ? 0 : table_->entries.size(); }
  bool empty() const { return size() == 0; }
  const_iterator begin() const { return const_iterator(table_ == nullptr ? nullptr : table_->entries.data()); }
  const_iterator end() const {
    return const_iterator(table_ == nullptr ? nullptr : table_->entries.data() + table_->entries.size());
  }

  // The entry with that id, or end().
  const_iterator find(std::string_view id) const {
    size_t at = index_of(id, hash_of(id));
    return at == kNone ? end() : const_iterator(table_->entries.data() + at);
  }
  bool contains(std::string_view id) const { return get(id) != nullptr; }
  // The node with that id, or null.
  const Node* get(std::string_view id) const {
    size_t at = index_of(id, hash_of(id));
    return at == kNone ? nullptr : &table_->entries[at]->node;
  }
  // The node with that id for writing, made this map's own first (a node shared with a copy is
  // copied), or null.
  Node* get_mutable(std::string_view id);
  // Adds a node with that id and every other field empty, for the caller to fill in; null (and
  // nothing changed) when the id is taken.
  Node* emplace_new(std::string id);
  static Node* node(const Unstored& unstored) { return unstored.box_ == nullptr ? nullptr : &unstored.box_->node; }
  // Stores the node `unstored` holds under its id unless the id is taken; true when stored, which
  // empties the handle (pointers to the node stay valid as for any stored node). Nothing changes
  // when the id is taken or the handle is empty.
  bool store(Unstored& unstored);
  // Stores `node` under its id; hands back the node it replaced, if any.
  std::optional<Node> insert_or_replace(Node node);
  // Stores `node` under `id` (which becomes its id) unless the id is taken; true when stored. The
  // shape of a standard map's emplace, for code that builds a model by hand.
  bool emplace(std::string id, Node node);
  // Removes the node with that id and hands it back; none when there is none.
  std::optional<Node> take(std::string_view id);
  // Removes the node with that id; false when there is none.
  bool erase(std::string_view id);
  // Makes room for `count` nodes without growing the index.
  void reserve(size_t count);
  void clear();

  // True when both maps hold the very same stored node under `id` (shared, not merely equal).
  bool shares(std::string_view id, const NodeMap& other) const;
  // Each node here that is equal to the node `other` holds under its id is replaced by other's,
  // so that the two maps share it. Answers how many nodes it replaced.
  size_t share_equal_nodes(const NodeMap& other);

  // Calls f(id, mine, theirs) once for every id whose node here is not the very node `other`
  // stores under it: first for this map's ids in its order (theirs null when `other` lacks the
  // id), then for the ids only `other` holds, in its order (mine null). Nodes shared by the two
  // maps cost a pointer comparison each where both maps list them at the same place.
  template <class F>
  void for_each_unshared(const NodeMap& other, F&& f) const {
    if (table_ == other.table_) return;
    const size_t mine = size();
    const size_t theirs = other.size();
    for (size_t i = 0; i < mine; ++i) {
      const Box* box = table_->entries[i];
      if (i < theirs && other.table_->entries[i] == box) continue;
      const NodeId& id = box->node.id;
      size_t at = other.index_of(id, hash_of(id));
      const Box* match = at == kNone ? nullptr : other.table_->entries[at];
      if (match != box) f(std::string_view(id), &box->node, match == nullptr ? nullptr : &match->node);
    }
    for (size_t j = 0; j < theirs; ++j) {
      const Box* box = other.table_->entries[j];
      if (j < mine && table_->entries[j] == box) continue;
      const NodeId& id = box->node.id;
      if (index_of(id, hash_of(id)) == kNone) f(std::string_view(id), static_cast<const Node*>(nullptr), &box->node);
    }
  }

  friend bool operator==(const NodeMap& a, const NodeMap& b);

 private:
  static constexpr size_t kNone = static_cast<size_t>(-1);

  static uint32_t hash_of(std::string_view id) { return static_cast<uint32_t>(StringHash{}(id)); }
  static uint32_t slot_hash(uint64_t slot) { return static_cast<uint32_t>(slot >> 32); }
  static size_t slot_index(uint64_t slot) { return static_cast<size_t>(slot & 0xFFFFFFFFu) - 1; }
  static uint64_t make_slot(uint32_t hash, size_t index) { return (uint64_t{hash} << 32) | (index + 1); }

  // The entry position of `id` (whose hash is `hash`), or kNone.
  size_t index_of(std::string_view id, uint32_t hash) const {
    if (table_ == nullptr || table_->slots.empty()) return kNone;
    const std::vector<uint64_t>& slots = table_->slots;
    const size_t mask = slots.size() - 1;
    for (size_t pos = hash & mask;; pos = (pos + 1) & mask) {
      const uint64_t slot = slots[pos];
      if (slot == 0) return kNone;
      if (slot_hash(slot) == hash) {
        const size_t at = slot_index(slot);
        if (table_->entries[at]->node.id == id) return at;
      }
    }
  }
  // The slot position that holds entry `at` (whose id hashes to `hash`).
  size_t slot_of(size_t at, uint32_t hash) const;

  // Makes the table this map's own (creating or copying it) and answers it.
  Table& own();
  // Makes entry `at` of an owned table hold a node of its own and answers it.
  Node& own_node(Table& t, size_t at);
  // Appends `box` under `hash` to an owned table.
  static void add(Table& t, Box* box, uint32_t hash);
  // Rebuilds the index of `t` with `capacity` slots (a power of two).
  static void reindex(Table& t, size_t capacity);
  // Removes entry `at` of an owned table (its box is not released).
  void remove_at(Table& t, size_t at);

  static void release(Box* box) {
    if (box->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    Block* block = box->block;
    if (block == nullptr) {
      delete box;
      return;
    }
    box->~Box();
    drop(block);
  }
  // Gives up one use of `block`, freeing it with the last.
  static void drop(Block* block) {
    if (block->live.fetch_sub(1, std::memory_order_acq_rel) == 1) delete block;
  }
  static void release(Table* t);

  Table* table_ = nullptr;
};

}  // namespace scrivlane::document
