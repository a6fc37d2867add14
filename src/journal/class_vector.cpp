#include "journal/class_vector.h"

#include <algorithm>
#include <array>
#include <bit>

namespace scrivlane::journal {

namespace {

// A run of codes kept by a replacement across chunks.
struct Span {
  const uint8_t* data;
  uint64_t size;
};

// Builds `count` chunks holding `total` codes between them, as equal in size as possible (the
// first total % count one longer), from spans and filled units written in order.
class ChunkMaker {
 public:
  ChunkMaker(uint64_t total, size_t count) : total_(total), chunks_(count) {
    for (size_t i = 0; i < count; ++i) chunks_[i].reserve(target(i));
  }

  void put(Span span) {
    while (span.size > 0) {
      std::vector<uint8_t>& chunk = current();
      const uint64_t take = std::min(span.size, target(at_) - chunk.size());
      chunk.insert(chunk.end(), span.data, span.data + take);
      span.data += take;
      span.size -= take;
    }
  }

  void put_filled(uint64_t n, const ClassVector::Filler& fill) {
    uint64_t first = 0;
    while (first < n) {
      std::vector<uint8_t>& chunk = current();
      const uint64_t take = std::min(n - first, target(at_) - chunk.size());
      const size_t old = chunk.size();
      chunk.resize(old + take);
      fill(first, take, chunk.data() + old);
      first += take;
    }
  }

  std::vector<std::vector<uint8_t>> take() { return std::move(chunks_); }

 private:
  uint64_t target(size_t i) const {
    const uint64_t count = chunks_.size();
    return total_ / count + (i < total_ % count ? 1 : 0);
  }
  // The chunk the next code goes into.
  std::vector<uint8_t>& current() {
    while (chunks_[at_].size() == target(at_)) ++at_;
    return chunks_[at_];
  }

  uint64_t total_;
  std::vector<std::vector<uint8_t>> chunks_;
  size_t at_ = 0;
};

}  // namespace

ClassVector::Place ClassVector::locate_in_tree(uint64_t i) const {
  // The first chunk whose end lies beyond i: descend the tree, taking every subtree that ends at
  // or before i.
  const size_t n = tree_.size();
  size_t pos = 0;
  for (size_t step = std::bit_floor(n); step > 0; step >>= 1) {
    if (pos + step <= n && tree_[pos + step - 1] <= i) {
      pos += step;
      i -= tree_[pos - 1];
    }
  }
  return {pos, i};
}

void ClassVector::rebuild_index() {
  if (chunk_count() < kScanChunks) {
    tree_.clear();
    return;
  }
  // Every chunk but the last, which locate() finds from the size.
  const size_t n = chunk_count() - 1;
  tree_.resize(n);
  for (size_t i = 0; i < n; ++i) tree_[i] = chunk_at(i).size();
  for (size_t t = 1; t <= n; ++t) {
    const size_t parent = t + (t & (~t + 1));
    if (parent <= n) tree_[parent - 1] += tree_[t - 1];
  }
}

void ClassVector::replace_across(uint64_t from, uint64_t to, uint64_t n, Filler fill) {
  // The chunks [first, last] that the range touches, with the codes of them that stay before and
  // after the range; a neighbour joins them when what they would hold is too little for a chunk.
  std::array<Span, 2> before{}, after{};
  size_t befores = 0, afters = 0;
  size_t first = 0, last = 0;
  const bool touched = !head_.empty();
  if (touched) {
    const Place a = locate(from);
    const Place b = from == to ? a : [&] {
      Place p = locate(to - 1);
      ++p.offset;
      return p;
    }();
    first = a.chunk;
    last = b.chunk;
    before[befores++] = {chunk_at(first).data(), a.offset};
    after[afters++] = {chunk_at(last).data() + b.offset, chunk_at(last).size() - b.offset};
    const uint64_t kept = a.offset + (chunk_at(last).size() - b.offset);
    if (kept + n < kMinChunkCodes) {
      if (last + 1 < chunk_count()) {
        ++last;
        after[afters++] = {chunk_at(last).data(), chunk_at(last).size()};
      } else if (first > 0) {
        --first;
        before[1] = before[0];
        before[0] = {chunk_at(first).data(), chunk_at(first).size()};
        befores = 2;
      }
    }
  }
  uint64_t total = n;
  for (size_t i = 0; i < befores; ++i) total += before[i].size;
  for (size_t i = 0; i < afters; ++i) total += after[i].size;
  const size_t count = static_cast<size_t>((total + kChunkCodes - 1) / kChunkCodes);
  ChunkMaker maker(total, count);
  for (size_t i = 0; i < befores; ++i) maker.put(before[i]);
  maker.put_filled(n, fill);
  for (size_t i = 0; i < afters; ++i) maker.put(after[i]);
  std::vector<std::vector<uint8_t>> made = maker.take();

  // The chunks in one list while they are replaced (moving a chunk keeps its codes in place).
  std::vector<std::vector<uint8_t>> chunks;
  if (!touched) {
    chunks = std::move(made);
  } else {
    chunks.reserve(rest_.size() + 1 + made.size());
    chunks.push_back(std::move(head_));
    for (std::vector<uint8_t>& chunk : rest_) chunks.push_back(std::move(chunk));
    // Reuse the replaced chunks' places for the new ones, then add or drop the difference.
    const size_t replaced = last - first + 1;
    const size_t reused = std::min(replaced, made.size());
    for (size_t i = 0; i < reused; ++i) chunks[first + i] = std::move(made[i]);
    const auto at = chunks.begin() + static_cast<std::ptrdiff_t>(first + reused);
    if (made.size() > replaced) {
      chunks.insert(at, std::make_move_iterator(made.begin() + static_cast<std::ptrdiff_t>(reused)),
                    std::make_move_iterator(made.end()));
    } else if (made.size() < replaced) {
      chunks.erase(at, at + static_cast<std::ptrdiff_t>(replaced - reused));
    }
  }
  head_ = {};
  rest_.clear();
  if (!chunks.empty()) {
    head_ = std::move(chunks.front());
    rest_.assign(std::make_move_iterator(chunks.begin() + 1), std::make_move_iterator(chunks.end()));
  }
  size_ = size_ - (to - from) + n;
  rebuild_index();
}

void ClassVector::push_back(uint8_t code) {
  replace(size_, size_, 1, [code](uint64_t, uint64_t, uint8_t* out) { *out = code; });
}

void ClassVector::pop_back() {
  replace(size_ - 1, size_, 0, [](uint64_t, uint64_t, uint8_t*) {});
}

void ClassVector::assign(uint64_t n, uint8_t code) {
  head_.clear();
  rest_.clear();
  tree_.clear();
  size_ = 0;
  extend_to(n, code);
}

void ClassVector::fill(uint64_t from, uint64_t to, uint8_t code) {
  if (from == to) return;
  Place p = locate(from);
  for (uint64_t left = to - from; left > 0; ++p.chunk, p.offset = 0) {
    std::vector<uint8_t>& chunk = chunk_at(p.chunk);
    const uint64_t take = std::min(left, chunk.size() - p.offset);
    std::memset(chunk.data() + p.offset, code, take);
    left -= take;
  }
}

void ClassVector::overwrite(uint64_t at, const ClassVector& codes) {
  if (codes.empty()) return;
  Place p = locate(at);
  codes.for_each_piece([&](const uint8_t* data, uint64_t n) {
    while (n > 0) {
      std::vector<uint8_t>& chunk = chunk_at(p.chunk);
      const uint64_t take = std::min(n, chunk.size() - p.offset);
      std::memcpy(chunk.data() + p.offset, data, take);
      data += take;
      n -= take;
      p.offset += take;
      if (p.offset == chunk.size()) {
        ++p.chunk;
        p.offset = 0;
      }
    }
  });
}

void ClassVector::insert(uint64_t at, const ClassVector& codes) {
  replace(at, at, codes.size(), [&codes](uint64_t first, uint64_t count, uint8_t* out) {
    Place p = codes.locate(first);
    while (count > 0) {
      const std::vector<uint8_t>& chunk = codes.chunk_at(p.chunk);
      const uint64_t take = std::min(count, chunk.size() - p.offset);
      std::memcpy(out, chunk.data() + p.offset, take);
      out += take;
      count -= take;
      ++p.chunk;
      p.offset = 0;
    }
  });
}

void ClassVector::erase(uint64_t from, uint64_t to) {
  if (from == to) return;
  replace(from, to, 0, [](uint64_t, uint64_t, uint8_t*) {});
}

ClassVector ClassVector::copy_range(uint64_t from, uint64_t to) const {
  ClassVector out;
  if (from == to) return out;
  Place p = locate(from);
  out.replace(0, 0, to - from, [&](uint64_t, uint64_t count, uint8_t* into) {
    // Called in order, so the place moves on from where the last piece ended.
    while (count > 0) {
      const std::vector<uint8_t>& chunk = chunk_at(p.chunk);
      const uint64_t take = std::min(count, chunk.size() - p.offset);
      std::memcpy(into, chunk.data() + p.offset, take);
      into += take;
      count -= take;
      p.offset += take;
      if (p.offset == chunk.size()) {
        ++p.chunk;
        p.offset = 0;
      }
    }
  });
  return out;
}

bool ClassVector::well_formed() const {
  uint64_t total = head_.size();
  if (head_.size() > kChunkCodes || (head_.empty() && !rest_.empty())) return false;
  for (const std::vector<uint8_t>& chunk : rest_) {
    if (chunk.empty() || chunk.size() > kChunkCodes) return false;
    total += chunk.size();
  }
  if (total != size_) return false;
  ClassVector rebuilt = *this;
  rebuilt.rebuild_index();
  return rebuilt.tree_ == tree_;
}

bool operator==(const ClassVector& a, const ClassVector& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace scrivlane::journal
