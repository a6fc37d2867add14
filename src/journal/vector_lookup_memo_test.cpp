#include "journal/vector_lookup_memo.h"

#include <string>

#include <gtest/gtest.h>

namespace scrivlane::journal {
namespace {

TEST(VectorLookupMemoTest, AnIdIsFoundOnlyByItsOwnBytes) {
  VectorLookupMemo memo;
  VectorLookupMemo::Vector a, b;
  // Ids of every kept length; the second of each pair differs in one byte only, at every
  // position (some of them where the set is chosen without looking, so both land in one set).
  for (size_t n = 1; n <= 30; ++n) {
    for (size_t at = 0; at < n; ++at) {
      std::string first(n, 'k');
      for (size_t i = 0; i < n; ++i) first[i] = static_cast<char>('A' + (i * 7 + n) % 26);
      std::string second = first;
      second[at] = second[at] == 'z' ? 'y' : 'z';
      memo.clear();
      memo.remember(first, &a);
      EXPECT_EQ(memo.find(first), &a) << n << " " << at;
      EXPECT_EQ(memo.find(second), nullptr) << n << " " << at;
      memo.remember(second, &b);
      EXPECT_EQ(memo.find(first), &a) << n << " " << at;
      EXPECT_EQ(memo.find(second), &b) << n << " " << at;
      EXPECT_EQ(memo.find(first.substr(0, n - 1)), nullptr) << n << " " << at;
    }
  }
  // Longer ids are never kept.
  const std::string longer(31, 'x');
  memo.remember(longer, &a);
  EXPECT_EQ(memo.find(longer), nullptr);
}

}  // namespace
}  // namespace scrivlane::journal
