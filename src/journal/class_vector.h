// The class codes of one section body: one byte per UTF-16 code unit, position 0 first.
//
// The codes are kept in chunks of at most `kChunkCodes` bytes, so that an edit moves the codes of
// one chunk instead of every code behind it: typing at the start or in the middle of a long
// section costs what typing at its end costs. Where a position lies is found from the chunk sizes:
// directly for the last chunk (typing at the end), by a scan for a few chunks, and through a
// Fenwick tree of the sizes of all chunks but the last beyond that, which an edit inside one of
// those chunks updates in O(log chunks); an edit in the last chunk leaves the tree alone.
// The first chunk is held in the object itself, so that a vector of one chunk (most sections) is
// reached as directly as a plain byte vector.
// A chunk never holds 0 codes; an edit that would leave a chunk with fewer than `kMinChunkCodes`
// rebuilds it together with a neighbour, so the chunks stay few. An edit that adds, drops or
// re-cuts chunks rebuilds the tree, which happens once per thousands of typed units.
//
// A copy is a deep copy. Nothing here knows what the codes mean: any byte value can be stored.
#pragma once

#include <cstdint>
#include <cstring>
#include <iterator>
#include <type_traits>
#include <vector>

namespace scrivlane::journal {

class ClassVector {
 public:
  static constexpr uint64_t kChunkCodes = 4096;
  static constexpr uint64_t kMinChunkCodes = 1024;

  // Writes the codes of units [first, first + count) of what a replacement inserts to `out`.
  struct Filler {
    void* context;
    void (*call)(void* context, uint64_t first, uint64_t count, uint8_t* out);
    void operator()(uint64_t first, uint64_t count, uint8_t* out) const { call(context, first, count, out); }
  };

  ClassVector() = default;
  // n copies of `code`.
  ClassVector(uint64_t n, uint8_t code) { assign(n, code); }

  uint64_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // The code at `i` (< size()).
  uint8_t operator[](uint64_t i) const {
    const Place p = locate(i);
    return chunk_at(p.chunk)[p.offset];
  }

  void push_back(uint8_t code);
  // Needs a code to drop.
  void pop_back();
  // Makes the vector n copies of `code`.
  void assign(uint64_t n, uint8_t code);
  // Appends `code` until the size is n; a vector at least that long is left alone.
  void extend_to(uint64_t n, uint8_t code) {
    if (size_ < n)
      replace(size_, size_, n - size_,
              [code](uint64_t, uint64_t count, uint8_t* out) { std::memset(out, code, count); });
  }

  // Replaces the codes of [from, to) (to <= size()) by n codes, which `fill(first, count, out)`
  // writes piece by piece: units [first, first + count) of the n to `out`. Each unit is written
  // once, in order.
  template <class Fill>
  void replace(uint64_t from, uint64_t to, uint64_t n, Fill&& writer) {
    const uint64_t old = to - from;
    if (!head_.empty()) {
      // Inside one chunk that keeps between kMinChunkCodes and kChunkCodes codes (or is the only
      // one and keeps some): the codes behind move inside that chunk only.
      const Place p = locate(from);
      std::vector<uint8_t>& chunk = chunk_at(p.chunk);
      const uint64_t length = chunk.size();
      if (old <= length - p.offset) {
        const uint64_t after = length - old + n;
        if (after <= kChunkCodes && after > 0 && (after >= kMinChunkCodes || after >= length || rest_.empty())) {
          const auto at = chunk.begin() + static_cast<std::ptrdiff_t>(p.offset);
          if (n > old) {
            chunk.insert(at + static_cast<std::ptrdiff_t>(old), n - old, uint8_t{0});
          } else if (n < old) {
            chunk.erase(at + static_cast<std::ptrdiff_t>(n), at + static_cast<std::ptrdiff_t>(old));
          }
          if (n > 0) writer(uint64_t{0}, n, chunk.data() + p.offset);
          resized(p.chunk, static_cast<int64_t>(n) - static_cast<int64_t>(old));
          return;
        }
      }
    } else if (n > 0 && n <= kChunkCodes) {
      // An empty vector given at most one chunk's codes.
      head_.resize(n);
      writer(uint64_t{0}, n, head_.data());
      size_ = n;
      return;
    }
    using F = std::remove_reference_t<Fill>;
    replace_across(from, to, n,
                   Filler{const_cast<void*>(static_cast<const void*>(&writer)),
                          [](void* context, uint64_t first, uint64_t count, uint8_t* out) {
                            (*static_cast<F*>(context))(first, count, out);
                          }});
  }

  // Sets the codes of [from, to) (to <= size()) to `code`.
  void fill(uint64_t from, uint64_t to, uint8_t code);
  // Overwrites the codes from `at` on with those of `codes` (at + codes.size() <= size()).
  void overwrite(uint64_t at, const ClassVector& codes);
  // Inserts the codes of `codes` (another vector) at `at` (<= size()).
  void insert(uint64_t at, const ClassVector& codes);
  // Removes the codes of [from, to) (to <= size()).
  void erase(uint64_t from, uint64_t to);
  // The codes of [from, to) (to <= size()).
  ClassVector copy_range(uint64_t from, uint64_t to) const;

  // Calls `f(codes, n)` for each stored piece, in order; the pieces together are the vector.
  template <class F>
  void for_each_piece(F&& f) const {
    if (head_.empty()) return;
    f(static_cast<const uint8_t*>(head_.data()), uint64_t{head_.size()});
    for (const std::vector<uint8_t>& chunk : rest_)
      f(static_cast<const uint8_t*>(chunk.data()), uint64_t{chunk.size()});
  }
  // The first stored code, or null when empty (for fetching it ahead).
  const uint8_t* first_piece() const { return head_.empty() ? nullptr : head_.data(); }

  // True when the chunks and their index agree with the rules of the header (for tests).
  bool well_formed() const;
  size_t chunk_count() const { return head_.empty() ? 0 : rest_.size() + 1; }

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = uint8_t;
    using difference_type = std::ptrdiff_t;
    using pointer = const uint8_t*;
    using reference = const uint8_t&;
    const_iterator() = default;
    reference operator*() const { return vector_->chunk_at(chunk_)[offset_]; }
    const_iterator& operator++() {
      if (++offset_ == vector_->chunk_at(chunk_).size()) {
        ++chunk_;
        offset_ = 0;
      }
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator old = *this;
      ++*this;
      return old;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      return a.chunk_ == b.chunk_ && a.offset_ == b.offset_;
    }

   private:
    friend class ClassVector;
    const_iterator(const ClassVector* vector, size_t chunk) : vector_(vector), chunk_(chunk) {}
    const ClassVector* vector_ = nullptr;
    size_t chunk_ = 0;
    size_t offset_ = 0;
  };
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, chunk_count()); }

  friend bool operator==(const ClassVector& a, const ClassVector& b);

 private:
  // Chunks scanned directly below this many; the tree is kept from this many on.
  static constexpr size_t kScanChunks = 16;

  struct Place {
    size_t chunk;
    uint64_t offset;
  };

  // The chunk holding position i and i's offset in it; i = size() gives the end of the last chunk.
  // Needs a chunk.
  Place locate(uint64_t i) const {
    if (rest_.empty()) return {0, i};
    const uint64_t last_start = size_ - rest_.back().size();
    if (i >= last_start) return {rest_.size(), i - last_start};
    if (i < head_.size()) return {0, i};
    if (tree_.empty()) {
      i -= head_.size();
      size_t k = 0;
      while (i >= rest_[k].size()) i -= rest_[k++].size();
      return {k + 1, i};
    }
    return locate_in_tree(i);
  }
  Place locate_in_tree(uint64_t i) const;

  // Chunk k (< chunk_count()).
  std::vector<uint8_t>& chunk_at(size_t k) { return k == 0 ? head_ : rest_[k - 1]; }
  const std::vector<uint8_t>& chunk_at(size_t k) const { return k == 0 ? head_ : rest_[k - 1]; }

  // Chunk k grew or shrank by delta codes (the chunks themselves unchanged). The last chunk is
  // outside the tree, so the loop does nothing for it.
  void resized(size_t k, int64_t delta) {
    size_ = static_cast<uint64_t>(static_cast<int64_t>(size_) + delta);
    if (tree_.empty()) return;
    for (size_t t = k + 1; t <= tree_.size(); t += t & (~t + 1)) {
      tree_[t - 1] = static_cast<uint64_t>(static_cast<int64_t>(tree_[t - 1]) + delta);
    }
  }
  void rebuild_index();

  void replace_across(uint64_t from, uint64_t to, uint64_t n, Filler fill);

  // Chunk 0, empty when the vector is, and chunks 1 on.
  std::vector<uint8_t> head_;
  std::vector<std::vector<uint8_t>> rest_;
  // Fenwick tree of the sizes of all chunks but the last when there are at least kScanChunks
  // chunks, else empty.
  std::vector<uint64_t> tree_;
  uint64_t size_ = 0;
};

}  // namespace scrivlane::journal
