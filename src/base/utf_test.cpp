#include "base/utf.h"

#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <set>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/sha256.h"
#include "base/ulid.h"

namespace scrivlane::base {
namespace {

TEST(UlidTest, ValidationAndGeneration) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"01ARZ3NDEKTSV4RRFFQ69G5FAV", true},   {"01arz3ndektsv4rrffq69g5fav", true},
      {"ZZZZZZZZZZZZZZZZZZZZZZZZZZ", true},  // any first character
      {"01ARZ3NDEKTSV4RRFFQ69G5FA", false},  // 25
      {"01ARZ3NDEKTSV4RRFFQ69G5FAVX", false}, {"01ARZ3NDEKTSV4RRFFQ69G5FAI", false},
      {"01ARZ3NDEKTSV4RRFFQ69G5FAl", false},  {"01ARZ3NDEKTSV4RRFFQ69G5FAO", false},
      {"01ARZ3NDEKTSV4RRFFQ69G5FAu", false},  {"01ARZ3NDEKTSV4RRFFQ69G5FA-", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_ulid_text(c.text), c.ok) << c.text;
  std::string a = new_ulid(), b = new_ulid();
  EXPECT_TRUE(is_ulid_text(a));
  EXPECT_NE(a, b);
  for (char ch : a) EXPECT_FALSE(ch >= 'a' && ch <= 'z');
  uint8_t zero[10] = {};
  EXPECT_EQ(ulid_from_parts(0, zero), std::string(26, '0'));
  uint8_t ones[10];
  for (auto& o : ones) o = 0xFF;
  EXPECT_EQ(ulid_from_parts(0xFFFFFFFFFFFFull, ones), "7ZZZZZZZZZZZZZZZZZZZZZZZZZ");
}

// Fresh ids come from buffered random bytes: ids drawn across many refills never repeat, and a
// forked child does not hand out the bytes its parent had buffered.
TEST(UlidTest, FreshIdsNeverRepeatAcrossRefillsAndForks) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) EXPECT_TRUE(seen.insert(new_ulid()).second);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string id = new_ulid();
    const bool written = write(fds[1], id.data(), id.size()) == static_cast<ssize_t>(id.size());
    _exit(written ? 0 : 1);
  }
  const std::string mine = new_ulid();
  char theirs[26];
  size_t got = 0;
  while (got < sizeof theirs) {
    const ssize_t r = read(fds[0], theirs + got, sizeof theirs - got);
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  close(fds[0]);
  close(fds[1]);
  ASSERT_EQ(got, sizeof theirs);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The 80 random bits of the two ids (the time part may well be equal).
  EXPECT_NE(std::string_view(theirs, 26).substr(10), std::string_view(mine).substr(10));
}

TEST(UtfTest, CountsAndOffsets) {
  std::string s = "a中😀b";  // 1 + 3 + 4 + 1 bytes; 1 + 1 + 2 + 1 units
  EXPECT_EQ(utf16_len(s), 5u);
  EXPECT_EQ(scalar_count(s), 4u);
  EXPECT_EQ(byte_offset_for_utf16(s, 2), 4u);
  EXPECT_EQ(byte_offset_for_utf16(s, 4), 8u);
  EXPECT_EQ(byte_offset_for_utf16(s, 99), s.size());
}

// The count read sixteen bytes at a time agrees with the count of decoded scalars (U+FFFD for
// each maximal invalid subsequence) wherever a sequence is cut, malformed or four bytes long.
TEST(UtfTest, Utf16LengthMatchesTheDecodedScalarsAtEveryOffset) {
  auto decoded_units = [](std::string_view s) {
    size_t units = 0;
    for (size_t i = 0, len = 0; i < s.size(); i += len) units += decode_utf8(s, i, len) >= 0x10000 ? 2 : 1;
    return units;
  };
  const std::string han = "中";
  std::string mixed;
  for (int i = 0; i < 12; ++i) mixed += i % 5 == 4 ? std::string("a😀") : han;
  for (const std::string& fill : {mixed, std::string(40, 'x'), han + han + han + han + han + han + han + han + han}) {
    for (int byte = 0x00; byte < 0x100; ++byte) {
      for (size_t at = 0; at < fill.size(); ++at) {
        std::string text = fill;
        text[at] = static_cast<char>(byte);
        ASSERT_EQ(utf16_len(text), decoded_units(text)) << "byte " << byte << " at " << at;
        ASSERT_EQ(utf16_len(std::string_view(text).substr(0, at)), decoded_units(std::string_view(text).substr(0, at)));
      }
    }
  }
}

// The validator reads ASCII sixteen bytes at a time and checks each sequence in line; it answers
// as the scalar rule does (walked with decode_utf8, every U+FFFD decoded is a literal one) for
// every byte at every place of texts whose sequences cross the sixteen-byte boundaries, cut at
// every place, and for random mixes of characters and stray bytes.
TEST(UtfTest, ValidationAnswersAsTheScalarRule) {
  auto scalar_rule = [](std::string_view s) {
    for (size_t i = 0, len = 0; i < s.size(); i += len) {
      if (decode_utf8(s, i, len) == 0xFFFD && s.substr(i, len) != "\xEF\xBF\xBD") return false;
    }
    return true;
  };
  const std::string han = "中";
  std::string mixed;
  for (int i = 0; i < 12; ++i) mixed += i % 5 == 4 ? std::string("a😀é") : han;
  for (const std::string& fill :
       {mixed, std::string(40, 'x'), std::string(17, 'a') + "\xEF\xBF\xBD" + "\xF4\x8F\xBF\xBF"}) {
    for (int byte = 0x00; byte < 0x100; ++byte) {
      for (size_t at = 0; at < fill.size(); ++at) {
        std::string text = fill;
        text[at] = static_cast<char>(byte);
        ASSERT_EQ(is_valid_utf8(text), scalar_rule(text)) << "byte " << byte << " at " << at;
        const std::string_view cut = std::string_view(text).substr(0, at);
        ASSERT_EQ(is_valid_utf8(cut), scalar_rule(cut)) << "cut at " << at;
      }
    }
  }
  std::mt19937 rng(20261227);
  const std::string pieces[] = {"a", "{\"ev\":", "é", "字", "😀", "\xEF\xBF\xBD", "\x7F", "\t"};
  int valid = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string s;
    for (int n = static_cast<int>(rng() % 40); n > 0; --n) s += pieces[rng() % std::size(pieces)];
    if (rng() % 3 == 0 && !s.empty()) s[rng() % s.size()] = static_cast<char>(0x80 + rng() % 128);
    if (rng() % 5 == 0 && !s.empty()) s.resize(rng() % s.size());
    const bool expected = scalar_rule(s);
    valid += expected;
    ASSERT_EQ(is_valid_utf8(s), expected) << s;
  }
  EXPECT_GT(valid, 5000);
  EXPECT_LT(valid, 19000);
}

TEST(UtfTest, LossyDecodingReplacesMaximalInvalidSubsequences) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"ok", "ok"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xE4\xB8", "\xEF\xBF\xBD"},  // truncated 3-byte sequence: one replacement
      {"\xE4\xB8"
       "x",
       "\xEF\xBF\xBD"
       "x"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: three
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out);
}

TEST(UtfTest, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(trim_white_space(" \t收集箱\u3000\n"), "收集箱");
  EXPECT_EQ(trim_white_space("\u00a0\u2028"), "");
  EXPECT_EQ(trim_white_space("a b"), "a b");
  EXPECT_EQ(trim_white_space("\u200b"), "\u200b");  // zero width space is not White_Space
}

TEST(Sha256Test, KnownDigest) {
  EXPECT_EQ(sha256_text("abc"), "sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace scrivlane::base
