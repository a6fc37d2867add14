#include "journal/class_vector.h"

#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace scrivlane::journal {
namespace {

using Plain = std::vector<uint8_t>;

Plain plain_of(const ClassVector& v) { return Plain(v.begin(), v.end()); }

// The codes of `v` read piece by piece, now and then by iteration too, and one code by index.
void expect_same(const ClassVector& v, const Plain& model, const char* step, uint64_t round) {
  ASSERT_TRUE(v.well_formed()) << step << " in round " << round;
  ASSERT_EQ(v.size(), model.size()) << step << " in round " << round;
  Plain pieces;
  v.for_each_piece([&](const uint8_t* codes, uint64_t n) { pieces.insert(pieces.end(), codes, codes + n); });
  ASSERT_EQ(pieces, model) << step << " in round " << round;
  if (round % 64 == 0) {
    ASSERT_EQ(plain_of(v), model) << step << " in round " << round;
  }
  if (!model.empty()) {
    const uint64_t at = (round * 7919) % model.size();
    ASSERT_EQ(v[at], model[at]) << step << " in round " << round;
  }
}

// A position in [0, size], mostly near a few hot spots (start, middle, end) as typing is, sometimes
// anywhere.
uint64_t position(std::mt19937_64& rng, uint64_t size) {
  switch (rng() % 4) {
    case 0:
      return std::min<uint64_t>(size, rng() % 3);
    case 1:
      return size / 2;
    case 2:
      return size - std::min<uint64_t>(size, rng() % 3);
    default:
      return rng() % (size + 1);
  }
}

// Small edits (typing), large ones (pastes, merges, extensions past many chunks) and deletes of
// every size, each applied to the chunked vector and to a plain vector: after each step they hold
// the same codes and the chunks obey their rules. The sizes cross the chunk bounds often.
TEST(ClassVectorTest, RandomEditsMatchAPlainVector) {
  for (uint64_t seed : {1, 2, 3}) {
    std::mt19937_64 rng(seed);
    ClassVector v;
    Plain model;
    for (uint64_t round = 0; round < 4000; ++round) {
      const uint64_t size = model.size();
      const uint64_t from = position(rng, size);
      const uint8_t code = static_cast<uint8_t>(rng() % 8);
      // Mostly one unit; now and then a few chunks' worth.
      // A body of more than 40,000 codes loses half of them next, so that the vectors stay a few
      // chunks long.
      const bool shrink = size > 40000;
      const uint64_t amount = shrink           ? size / 2
                              : rng() % 10 < 8 ? 1 + rng() % 3
                                               : rng() % (3 * ClassVector::kChunkCodes);
      const uint64_t to = from + std::min<uint64_t>(size - from, rng() % 3 == 0 ? amount : 0);
      switch (shrink ? 1 : rng() % 12) {
        case 0: {  // insert codes of another vector
          Plain other(amount);
          for (auto& c : other) c = static_cast<uint8_t>(rng() % 8);
          ClassVector codes;
          for (uint8_t c : other) codes.push_back(c);
          v.insert(from, codes);
          model.insert(model.begin() + static_cast<std::ptrdiff_t>(from), other.begin(), other.end());
          expect_same(v, model, "insert", round);
          break;
        }
        case 1: {  // erase
          const uint64_t end = from + std::min<uint64_t>(size - from, amount);
          v.erase(from, end);
          model.erase(model.begin() + static_cast<std::ptrdiff_t>(from),
                      model.begin() + static_cast<std::ptrdiff_t>(end));
          expect_same(v, model, "erase", round);
          break;
        }
        case 2: {  // copy a range, then overwrite elsewhere with it
          const uint64_t end = from + std::min<uint64_t>(size - from, amount);
          const ClassVector copy = v.copy_range(from, end);
          ASSERT_TRUE(copy.well_formed());
          ASSERT_EQ(plain_of(copy), Plain(model.begin() + static_cast<std::ptrdiff_t>(from),
                                          model.begin() + static_cast<std::ptrdiff_t>(end)));
          const uint64_t at = rng() % (size - copy.size() + 1);
          v.overwrite(at, copy);
          std::copy(model.begin() + static_cast<std::ptrdiff_t>(from), model.begin() + static_cast<std::ptrdiff_t>(end),
                    model.begin() + static_cast<std::ptrdiff_t>(at));
          expect_same(v, model, "overwrite", round);
          break;
        }
        case 3: {  // fill a range
          const uint64_t end = from + std::min<uint64_t>(size - from, amount);
          v.fill(from, end, code);
          std::fill(model.begin() + static_cast<std::ptrdiff_t>(from), model.begin() + static_cast<std::ptrdiff_t>(end),
                    code);
          expect_same(v, model, "fill", round);
          break;
        }
        case 4:  // extend, past the end when the amount says so
          v.extend_to(size + amount / 2, code);
          model.resize(size + amount / 2, code);
          expect_same(v, model, "extend", round);
          break;
        case 5:
          if (size > 0 && rng() % 2 == 0) {
            v.pop_back();
            model.pop_back();
          } else {
            v.push_back(code);
            model.push_back(code);
          }
          expect_same(v, model, "push or pop", round);
          break;
        case 6:  // now and then start over from a fresh fill
          if (rng() % 20 == 0) {
            v.assign(amount, code);
            model.assign(amount, code);
            expect_same(v, model, "assign", round);
          }
          break;
        default: {  // replace [from, to) by `amount` or a few units with codes that count up
          const uint64_t n = rng() % 2 == 0 ? amount : rng() % 3;
          uint64_t written = 0;
          v.replace(from, to, n, [&](uint64_t first, uint64_t count, uint8_t* out) {
            ASSERT_EQ(first, written);
            for (uint64_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>((code + first + i) % 8);
            written += count;
          });
          ASSERT_EQ(written, n);
          Plain inserted(n);
          for (uint64_t i = 0; i < n; ++i) inserted[i] = static_cast<uint8_t>((code + i) % 8);
          model.erase(model.begin() + static_cast<std::ptrdiff_t>(from),
                      model.begin() + static_cast<std::ptrdiff_t>(to));
          model.insert(model.begin() + static_cast<std::ptrdiff_t>(from), inserted.begin(), inserted.end());
          expect_same(v, model, "replace", round);
        }
      }
      // A copy is deep: changing it leaves the original as it was.
      if (round % 997 == 0 && !model.empty()) {
        ClassVector copy = v;
        copy.fill(0, copy.size(), static_cast<uint8_t>(code ^ 1));
        copy.push_back(code);
        expect_same(v, model, "copy", round);
        ASSERT_FALSE(copy == v);
      }
    }
  }
}

// Typing one unit at a time at the start, in the middle or at the end of a long body keeps the
// chunks within their bounds and few, and leaves the codes a plain vector would hold.
TEST(ClassVectorTest, TypingAtOneSpotKeepsChunksFewAndFull) {
  for (int spot = 0; spot < 3; ++spot) {
    ClassVector v(60000, 7);
    Plain model(60000, 7);
    for (uint64_t i = 0; i < 10000; ++i) {
      const uint64_t at = spot == 0 ? 0 : spot == 1 ? 30000 : model.size();
      const uint8_t code = static_cast<uint8_t>(i % 7);
      v.replace(at, at, 1, [code](uint64_t, uint64_t, uint8_t* out) { *out = code; });
      model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), code);
    }
    ASSERT_TRUE(v.well_formed()) << spot;
    EXPECT_EQ(plain_of(v), model) << spot;
    // Chunks hold at least half their bound on average.
    EXPECT_LE(v.chunk_count(), 2 * model.size() / ClassVector::kChunkCodes + 1) << spot;
    // Deleting one unit at a time from the same spot merges the chunks that grow small; what is
    // left goes at once.
    for (uint64_t i = 0; i < 20000; ++i) {
      const uint64_t at = spot == 0 ? 0 : spot == 1 ? model.size() / 2 : model.size() - 1;
      v.erase(at, at + 1);
      model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
      if (i % 4999 == 0) {
        ASSERT_TRUE(v.well_formed()) << spot << " " << i;
      }
    }
    ASSERT_TRUE(v.well_formed());
    EXPECT_EQ(plain_of(v), model) << spot;
    EXPECT_LE(v.chunk_count(), 2 * model.size() / ClassVector::kChunkCodes + 1) << spot;
    v.erase(0, v.size());
    EXPECT_TRUE(v.well_formed());
    EXPECT_EQ(v.chunk_count(), 0u);
  }
}

}  // namespace
}  // namespace scrivlane::journal
