/*
 * Feeds scripted byte sources to the head reader, the head parser and the two body readers, and
 * compares each result or refusal with a literal. The sources hand their text over in pieces of
 * chosen sizes, because the place where a read happens to stop must not change the outcome. They
 * also count the bytes handed over, which shows whether a reader stopped exactly where its limit
 * or the end of its input lies.
 */
#include "bridge/http_head.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/http_body.h"
#include "bridge/testing/piece_source.h"

namespace scrivlane::bridge {
namespace {

using testing::PieceSource;

// The fixed text is 27 bytes, so `size` must be at least 27 or the unsigned subtraction wraps. The
// padding goes in before the last four bytes, which keeps the end of the head last: a size of
// 16,388 puts the end mark at offset 16,384.
std::string head_of_size(size_t size) {
  std::string h = "GET / HTTP/1.1\r\nX-Pad: \r\n\r\n";
  h.insert(h.size() - 4, size - h.size(), 'p');
  return h;
}

// With the default limits 16,388 is max_head + 4. In the first source the end mark fills the last
// four bytes allowed; in the second it is shifted by one, so its final line feed lies just
// outside.
TEST(ReadHttpHead, AnEndWithinTheFirst16388BytesIsFoundHoweverTheBytesArrive) {
  const BridgeLimits limits;
  const std::vector<std::vector<size_t>> pieces = {{0}, {4096}, {1}, {4095}, {16384, 1}, {3, 7, 4096}};
  for (const auto& sizes : pieces) {
    SCOPED_TRACE(::testing::PrintToString(sizes));
    PieceSource at_limit(head_of_size(16388) + "body", sizes);
    auto got = read_http_head(at_limit, limits);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->head_end, 16384u);
    EXPECT_LE(at_limit.handed_over(), 16388u);

    PieceSource past(head_of_size(16389), sizes);
    auto refused = read_http_head(past, limits);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), (HttpRefusal{431, "request head too large"}));
    // Exactly the allowance is used up: refusing earlier could reject a head that still fits, and
    // the last byte of this one must stay unread.
    EXPECT_EQ(past.handed_over(), 16388u);
  }
}

TEST(ReadHttpHead, TheEarlierOfTheTwoEndsCountsAndTheRestIsTheBodysStart) {
  struct Case {
    std::string bytes;
    std::string head;
    std::string rest;
  };
  // In the third case the two line feeds begin before the longer mark, so that whole mark belongs
  // to the body. In the fourth the pair begins at the first line feed, which leaves the carriage
  // return in the head.
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nA: 1\r\n\r\nbody", "GET / HTTP/1.1\r\nA: 1", "body"},
      {"GET / HTTP/1.1\nA: 1\n\nbody", "GET / HTTP/1.1\nA: 1", "body"},
      {"GET / HTTP/1.1\r\nA: 1\n\n\r\n\r\n", "GET / HTTP/1.1\r\nA: 1", "\r\n\r\n"},
      {"GET / HTTP/1.1\r\n\nA", "GET / HTTP/1.1\r", "A"},
  };
  for (const Case& c : cases) {
    // Small pieces split an end mark across reads, so the search must resume far enough back to
    // see a mark that began in an earlier read.
    for (size_t piece : {0, 1, 2, 3}) {
      PieceSource source(c.bytes, {piece});
      auto got = read_http_head(source, BridgeLimits{});
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(got->head(), c.head);
      // How much of the body arrives along with the head depends on the piece size, so the bytes
      // already received and those still in the source are joined before comparing.
      EXPECT_EQ(std::string(got->rest()) + c.bytes.substr(source.handed_over()), c.rest);
    }
  }
}

TEST(ReadHttpHead, AStreamThatEndsEarlyClosesAndATimeoutIsAnswered) {
  PieceSource ended("GET / HTTP/1.1\r\n");
  EXPECT_EQ(read_http_head(ended, BridgeLimits{}).error(), HttpRefusal::close());
  // The same incomplete head, but the source fails with a timeout, the one read failure that gets
  // an answer.
  PieceSource stalled("GET / HTTP/1.1\r\n", {0}, ReadStatus::Timeout);
  EXPECT_EQ(read_http_head(stalled, BridgeLimits{}).error(), (HttpRefusal{408, "request timeout"}));
}

TEST(ParseHttpHead, KeepsHeadersInOrderLowerCasedAndTrimmed) {
  // The host value holds a colon itself, so only the first colon of a line may split it. The empty
  // line in the middle is skipped and does not end the headers.
  auto head = parse_http_head("POST /inject?x=1 HTTP/1.1\r\nHoSt:  127.0.0.1:9 \t\r\n\r\nX-A:\r\nx-a: two words ");
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(head->method, "POST");
  EXPECT_EQ(head->target, "/inject?x=1");
  EXPECT_EQ(head->version, "HTTP/1.1");
  EXPECT_EQ(head->headers, (std::vector<HttpHeader>{{"host", "127.0.0.1:9"}, {"x-a", ""}, {"x-a", "two words"}}));
  EXPECT_EQ(head->count("x-a"), 2u);
  // Each text breaks one rule. "HTTP/1" is one character short of the seven a version needs, and
  // the carriage return in the last text stands inside the name, not at the line's end, so it is
  // not removed.
  const std::string_view refused[] = {
      "GET /",
      "GET / HTTP/1",
      "GET / http/1.1",
      "G3T / HTTP/1.1",
      "GET / HTTP/1.1\r\n\tA: 1",
      "GET / HTTP/1.1\r\n: 1",
      "GET / HTTP/1.1\r\nA B: 1",
      "GET / HTTP/1.1\r\nA\f: 1",
      "GET / HTTP/1.1\r\nA\r: 1",
  };
  for (std::string_view text : refused) {
    EXPECT_EQ(parse_http_head(text).error(), (HttpRefusal{400, "malformed request head"})) << text;
  }
}

TEST(ReadChunkedBody, TrailersAreBoundedOneByOneAndInAll) {
  const BridgeLimits limits;
  auto body = [&](std::string trailers) {
    PieceSource source("3\r\nabc\r\n0\r\n" + trailers + "\r\n", {100});
    return read_chunked_body("", source, limits);
  };
  EXPECT_EQ(*body("A: " + std::string(16380, 'a') + "\r\n"), "abc");  // 16,384 bytes with its CR
  // One byte more than the line above makes 16,385, which is over the bound for a single trailer
  // line.
  EXPECT_EQ(body("A: " + std::string(16381, 'a') + "\r\n").error(), (HttpRefusal{400, "malformed chunked body"}));
  // With their carriage returns the lines are 8,004 and 8,404 bytes. Each passes alone, but
  // together they make 16,408 and break the bound on all trailers, which has its own refusal.
  EXPECT_EQ(body("A: " + std::string(8000, 'a') + "\r\nB: " + std::string(8400, 'b') + "\r\n").error(),
            (HttpRefusal{431, "request head too large"}));
  // The second trailer ends in a bare line feed, which is accepted as a line end.
  EXPECT_EQ(*body("A: 1\r\nB: 2\n"), "abc");
}

TEST(ReadChunkedBody, SizesAreHexTrimmedOfWhiteSpaceBeforeTheirExtensions) {
  // The size "000a" is 10, and "0000" ends the body just as "0" does.
  const std::pair<std::string, std::string> served[] = {
      {"A\r\n0123456789\r\n0\r\n\r\n", "0123456789"},
      {" \t000a ;ext=\"x\"\r\n0123456789\r\n0\r\n\r\n", "0123456789"},
      {"\xe2\x80\x83"
       "1\xc2\xa0\r\nz\r\n0\r\n\r\n",
       "z"},  // Unicode blanks around the digits
      {"1\r\nz\r\n0000\r\n\r\n", "z"},
      {"00000000000000001\r\nz\r\n0\r\n\r\n", "z"},  // leading zeros do not count against 64 bits
  };
  for (const auto& [text, expected] : served) {
    PieceSource source(text);
    auto got = read_chunked_body("", source, BridgeLimits{});
    ASSERT_TRUE(got.has_value()) << text;
    EXPECT_EQ(*got, expected);
  }
  // Sixteen f digits still fit 64 bits while a one with sixteen zeros does not; both must give
  // 413, so an overflow may not wrap to a small size. The last text stops before the closing chunk
  // and leads to a close without an answer.
  const std::pair<std::string, HttpRefusal> refused[] = {
      {"\r\n", {400, "malformed chunked body"}},
      {";x\r\n", {400, "malformed chunked body"}},
      {"0x1\r\nz\r\n", {400, "malformed chunked body"}},
      {"\xff\r\n", {400, "malformed chunked body"}},
      {"1\r\nz\r\r\n0\r\n\r\n", {400, "malformed chunked body"}},
      {"ffffffffffffffff\r\n", {413, "payload too large"}},
      {"10000000000000000\r\n", {413, "payload too large"}},
      {"1\r\nz\r\n", {0, {}}},
  };
  for (const auto& [text, refusal] : refused) {
    PieceSource source(text);
    auto got = read_chunked_body("", source, BridgeLimits{});
    ASSERT_FALSE(got.has_value()) << text;
    EXPECT_EQ(got.error().status, refusal.status) << text;
    EXPECT_EQ(got.error().message, refusal.message) << text;
  }
}

TEST(ReadContentLengthBody, TakesExactlyTheLengthFromWhatCameAndTheSource) {
  // Three bytes are already there and three are missing. With pieces of two, the second read may
  // ask for one byte only, or the source would hand over four.
  PieceSource source("defghij", {2});
  EXPECT_EQ(*read_content_length_body("abc", source, 6), "abcdef");
  EXPECT_EQ(source.handed_over(), 3u);
  PieceSource unused("x");
  // More has arrived than the length asks for: the surplus is cut off and the source is not read.
  EXPECT_EQ(*read_content_length_body("abcdef", unused, 4), "abcd");
  EXPECT_EQ(unused.handed_over(), 0u);
  PieceSource short_source("de");
  EXPECT_EQ(read_content_length_body("abc", short_source, 6).error(), HttpRefusal::close());
}

}  // namespace
}  // namespace scrivlane::bridge
