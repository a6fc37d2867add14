/*
 * Pins down both halves of version ordering: how a text splits into numbers, and which of two
 * texts counts as newer. The comparison table holds the current version at "0.16.0" and varies
 * only the candidate.
 */
#include "base/version_order.h"

#include <gtest/gtest.h>

namespace scrivlane::base {
namespace {

TEST(VersionOrder, SplitsPiecesByTheirLeadingDigits) {
  struct Case {
    std::string_view text;
    std::vector<uint64_t> numbers;
  };
  // The last row puts 2^64-1 beside 2^64: the first is kept, the second overflows to 0.
  for (const Case& c : std::vector<Case>{
           {"", {0}},
           {"0.16.0", {0, 16, 0}},
           {"1.0.0-beta.2", {1, 0, 0, 2}},
           {"0.17.0-rc1", {0, 17, 0}},
           {"0.016.0", {0, 16, 0}},
           {"v1.2", {0, 2}},
           {"1..2.", {1, 0, 2, 0}},
           {"18446744073709551615.18446744073709551616", {18446744073709551615ull, 0}},
       }) {
    EXPECT_EQ(split_version_numbers(c.text), c.numbers) << c.text;
  }
}

TEST(VersionOrder, ComparesAgainstTheRunningVersion) {
  struct Case {
    std::string_view candidate;
    bool newer;
  };
  for (const Case& c : std::vector<Case>{
           {"0.16.1", true},
           {"0.16", false},
           {"0.16.0", false},
           {"0.16.0.0", false},
           {"0.16.0.1", true},
           {"1.0.0-beta.2", true},
           {"0.17.0-rc1", true},
           {"0.016.0", false},
           {"0.15.9", false},
           {"0.9.99", false},
           {"no digits", false},
           {"", false},
       }) {
    // "0.9.99" is older because 9 < 16 as numbers, though "9" sorts after "1" as text.
    EXPECT_EQ(version_is_newer(c.candidate, "0.16.0"), c.newer) << c.candidate;
  }
  EXPECT_FALSE(version_is_newer("0.16.0", "0.16.1"));
  // The empty text reads as [0], so the second position decides, 16 against 0.
  EXPECT_TRUE(version_is_newer("0.16.0", ""));
}

}  // namespace
}  // namespace scrivlane::base
