// Seeded, generated inputs for the head reader and parser and for the chunk decoder: valid
// inputs with up to three mutations. SCRIVLANE_FUZZ_SEED and SCRIVLANE_FUZZ_CASES (20,000 by
// default) set the run; a failure names the seed and the case.
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "bridge/http_body.h"
#include "bridge/http_head.h"
#include "bridge/testing/piece_source.h"

namespace scrivlane::bridge {
namespace {

using testing::PieceSource;

// An unset or empty variable gives the fallback. strtoull answers 0 for text that does not begin
// with a number, so such a case count runs no cases.
uint64_t env_number(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : fallback;
}

class Gen {
 public:
  explicit Gen(uint64_t seed) : rng_(seed) {}
  // Draws from 0 to n - 1, both included. n must be at least 1: for 0 the upper bound would wrap
  // to the largest size_t. The standard leaves the distribution's algorithm open, so a seed is
  // sure to repeat the same cases only under the same standard library.
  size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
  bool chance(int percent) { return below(100) < static_cast<size_t>(percent); }
  template <class T>
  const T& pick(const std::vector<T>& items) {
    return items[below(items.size())];
  }
  std::string random_case(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
      if (chance(50)) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
  }
  std::string from(std::string_view alphabet, size_t min, size_t max) {
    std::string out;
    const size_t n = min + below(max - min + 1);
    for (size_t i = 0; i < n; ++i) out.push_back(alphabet[below(alphabet.size())]);
    return out;
  }
  std::string blanks() { return from(" \t", 0, 2); }
  std::string eol() { return chance(50) ? "\r\n" : "\n"; }

  // Up to three mutations: flipped bytes, inserted blanks, ":", CR, LF, ";", NUL or bytes above
  // 0x7F, cuts, and long runs that inflate the input. Answers how many were applied.
  int mutate(std::string& bytes) {
    // 0 to 3, so about one case in four stays unmutated and can be compared with what was
    // generated.
    const int count = static_cast<int>(below(4));
    for (int i = 0; i < count && !bytes.empty(); ++i) {
      const size_t at = below(bytes.size());
      switch (below(4)) {
        case 0:
          // Flips exactly one bit, so the byte is sure to change: 'A' (0x41) with bit 5 flipped
          // becomes 'a' (0x61).
          bytes[at] = static_cast<char>(bytes[at] ^ (1 << below(8)));
          break;
        case 1: {
          static const std::string kInserts = std::string(" \t:\r\n;") + '\0';
          const char c = chance(70) ? kInserts[below(kInserts.size())] : static_cast<char>(0x80 + below(0x80));
          bytes.insert(bytes.begin() + static_cast<ptrdiff_t>(at), c);
          break;
        }
        case 2:
          // Keeps the first `at` bytes, at least one fewer than before. With `at` 0 nothing is
          // left, and the loop's empty check then keeps below() from being called with 0.
          bytes.resize(at);
          break;
        default:
          bytes.insert(at, std::string(1 + below(20000), 'x'));
          break;
      }
    }
    // The drawn number. Callers only ask whether it is above 0, and the bytes they pass are not
    // empty, so a positive answer means that at least one mutation ran.
    return count;
  }

  // Random piece sizes for a source.
  std::vector<size_t> pieces() {
    std::vector<size_t> sizes(1 + below(6));
    // Pieces of 1 to 3 bytes split line ends and size lines across reads, which puts the resumed
    // searches to the test.
    for (size_t& s : sizes) s = chance(30) ? 1 + below(3) : 1 + below(5000);
    return sizes;
  }

 private:
  std::mt19937_64 rng_;
};

// --- heads ----------------------------------------------------------------------------------

struct GeneratedHead {
  std::string bytes;  // the head, its end and a few body bytes
  HttpHead head;
  std::string rest;
};

GeneratedHead generate_head(Gen& g) {
  GeneratedHead out;
  static const std::vector<std::string> kMethods = {"GET", "POST", "PUT", "DELETE", "OPTIONS"};
  out.head.method = g.chance(80) ? g.pick(kMethods) : g.from("ABCDEFGHIJKLMNOPQRSTUVWXYZ", 1, 8);
  // No space in the alphabet: the request line must hold exactly two. The two bytes added now and
  // then are one valid UTF-8 character, as the parser refuses invalid UTF-8.
  out.head.target = "/" + g.from("abcXYZ019/_-.?=&%~", 0, 30) + (g.chance(10) ? "\xc3\xa9" : "");
  out.head.version = g.pick(std::vector<std::string>{"HTTP/1.1", "HTTP/1.0", "HTTP/1.x"});
  std::string eol = g.eol();
  out.bytes = out.head.method + " " + out.head.target + " " + out.head.version + eol;
  static const std::vector<std::string> kNames = {"host",   "content-length", "transfer-encoding", "expect",
                                                  "origin", "authorization",  "x-trace",           "accept"};
  const size_t headers = g.below(12);
  for (size_t i = 0; i < headers; ++i) {
    std::string name;
    if (!out.head.headers.empty() && g.chance(20)) {
      name = out.head.headers[g.below(out.head.headers.size())].name;  // a repeat
    } else {
      name = g.chance(70) ? g.pick(kNames) : g.from("abcdefghijklmnopqrstuvwxyz0123456789-_!#$", 1, 20);
    }
    // Spaces at the ends are removed below because the parser trims them; the blanks written
    // around the value must not show up in the parsed one.
    std::string value = g.from("abc XYZ 019,;=/\"()*+.", 0, 40);
    if (g.chance(10)) value += "\xe6\x96\x87";
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    while (!value.empty() && value.back() == ' ') value.pop_back();
    out.bytes += g.random_case(name) + ":" + g.blanks() + value + g.blanks() + eol;
    out.head.headers.push_back({name, value});
    eol = g.eol();
    // A line feed alone after a line ended by CR LF would already end the head.
    if (i + 1 < headers && eol == "\n" && out.bytes.ends_with("\r\n")) eol = "\r\n";
  }
  // The closing blank line follows the style of the last line end: after a lone line feed,
  // find_head_end does not take "\r\n" as the end.
  out.bytes += out.bytes.ends_with("\r\n") ? "\r\n" : "\n";
  out.rest = g.from("body\r\n", 0, 10);
  out.bytes += out.rest;
  return out;
}

// What the reader and the parser made of some bytes: the refusal, or the head and every byte
// after its end (the rest received and what the source still holds).
struct HeadOutcome {
  std::optional<HttpRefusal> refusal;
  HttpHead head;
  std::string rest;
  size_t handed_over = 0;

  // handed_over stays out of the comparison: piece sizes decide how far a read goes past the head.
  // `rest` evens this out, since it also holds the bytes not yet read.
  bool same(const HeadOutcome& o) const {
    return refusal == o.refusal && head.method == o.head.method && head.target == o.head.target &&
           head.version == o.head.version && head.headers == o.head.headers && rest == o.rest;
  }
};

HeadOutcome run_head(const std::string& bytes, std::vector<size_t> pieces) {
  HeadOutcome out;
  PieceSource source(bytes, std::move(pieces));
  auto got = read_http_head(source, BridgeLimits{});
  out.handed_over = source.handed_over();
  if (!got) {
    out.refusal = got.error();
    return out;
  }
  auto head = parse_http_head(got->head());
  if (!head) {
    out.refusal = head.error();
    return out;
  }
  out.head = std::move(*head);
  // With 70 bytes, a body that starts at 50 and 60 bytes handed over, rest() gives 10 and the
  // source's remainder 10 more: 20 in all, however the reads fell.
  out.rest = std::string(got->rest()) + bytes.substr(source.handed_over());
  return out;
}

TEST(HttpFuzz, HeadsParseOrAreRefusedAsTabled) {
  const uint64_t seed = env_number("SCRIVLANE_FUZZ_SEED", 20261227);
  const uint64_t cases = env_number("SCRIVLANE_FUZZ_CASES", 20000);
  Gen g(seed);
  for (uint64_t n = 0; n < cases && !HasFailure(); ++n) {
    SCOPED_TRACE(fmt::format("SCRIVLANE_FUZZ_SEED={} case {}", seed, n));
    GeneratedHead generated = generate_head(g);
    std::string bytes = generated.bytes;
    const bool mutated = g.mutate(bytes) > 0;
    const HeadOutcome whole = run_head(bytes, {0});
    const HeadOutcome pieces = run_head(bytes, g.pieces());
    EXPECT_TRUE(whole.same(pieces));
    // 16388 is 16384 + 4: HeadAssembler asks for no more than max_head bytes and the four of the
    // longest end.
    EXPECT_LE(whole.handed_over, 16388u);
    EXPECT_LE(pieces.handed_over, 16388u);
    if (whole.refusal) {
      // The refusals allowed for damaged heads. close() comes from end of stream, as when a cut
      // removes the end of the head.
      const HttpRefusal r = *whole.refusal;
      EXPECT_TRUE(r == HttpRefusal::close() || r == (HttpRefusal{400, "malformed request head"}) ||
                  r == (HttpRefusal{431, "request head too large"}))
          << r.status << " " << r.message;
    }
    // A mutated input may still be valid but mean something else, so only untouched ones are held
    // against the generated head.
    if (!mutated) {
      ASSERT_FALSE(whole.refusal.has_value()) << whole.refusal->message << "\n" << bytes;
      EXPECT_EQ(whole.head.method, generated.head.method);
      EXPECT_EQ(whole.head.target, generated.head.target);
      EXPECT_EQ(whole.head.version, generated.head.version);
      EXPECT_EQ(whole.head.headers, generated.head.headers);
      EXPECT_EQ(whole.rest, generated.rest);
    }
  }
}

// --- chunked bodies ----------------------------------------------------------------------------

struct GeneratedChunks {
  std::string bytes;
  std::string body;
};

std::string hex(Gen& g, uint64_t size) {
  std::string digits = fmt::format("{:x}", size);
  if (g.chance(20)) digits.insert(0, g.below(4), '0');
  return g.random_case(digits);
}

GeneratedChunks generate_chunks(Gen& g) {
  GeneratedChunks out;
  const size_t chunks = g.below(8);
  for (size_t i = 0; i < chunks; ++i) {
    // At least 1, since a size of 0 would end the body early. About one chunk in fifty may be far
    // longer than the 8,192 bytes of one read.
    const size_t size = g.chance(2) ? 1 + g.below(200000) : 1 + g.below(3000);
    // Bytes of every kind, line ends and "0" among them, cut from a fixed pattern.
    static const std::string kPattern = [] {
      std::string p;
      // 7919 is odd, so 256 values of i in a row give every byte once; 4,096 make 16 such rounds.
      for (int i = 0; i < 4096; ++i) p.push_back(static_cast<char>((i * 7919) % 256));
      // Looks like the end of a chunked body. To get past it, a decoder must count data bytes
      // rather than look for line ends.
      return p + "\r\n0\r\n\r\n;";
    }();
    std::string data;
    while (data.size() < size) data += kPattern.substr(g.below(kPattern.size()));
    data.resize(size);
    std::string size_line = g.blanks() + hex(g, size) + g.blanks();
    if (g.chance(30)) size_line += ";" + g.from("name=value\" \t;", 0, 20);
    out.bytes += size_line + g.eol() + data + g.eol();
    out.body += data;
  }
  out.bytes += hex(g, 0) + (g.chance(20) ? ";last" : "") + g.eol();
  const size_t trailers = g.below(3);
  for (size_t i = 0; i < trailers; ++i) out.bytes += "X-T" + std::to_string(i) + ": " + g.from("ab c", 0, 30) + g.eol();
  out.bytes += g.eol();
  return out;
}

// Inflates one size line of `bytes`: a larger size, or one past the body limit or 64 bits.
void inflate_size(Gen& g, std::string& bytes) {
  // 0x100000 is 1,048,576, the body limit itself; 100001 is one byte past it. The run of f needs
  // more than 64 bits, and ffff (65,535) is allowed but asks for more data than a shorter input
  // holds.
  static const std::vector<std::string> kSizes = {"100000", "100001", "fffffffffffffffff", "ffff"};
  bytes.insert(0, g.pick(kSizes) + "\r\n");
}

struct BodyOutcome {
  std::optional<HttpRefusal> refusal;
  std::string body;
  friend bool operator==(const BodyOutcome&, const BodyOutcome&) = default;
};

BodyOutcome run_chunks(const std::string& bytes, size_t received, std::vector<size_t> pieces) {
  PieceSource source(bytes.substr(received), std::move(pieces));
  auto got = read_chunked_body(std::string_view(bytes).substr(0, received), source, BridgeLimits{});
  if (!got) return {got.error(), {}};
  return {std::nullopt, std::move(*got)};
}

TEST(HttpFuzz, ChunkedBodiesDecodeOrAreRefusedAsTabled) {
  const uint64_t seed = env_number("SCRIVLANE_FUZZ_SEED", 20261227);
  const uint64_t cases = env_number("SCRIVLANE_FUZZ_CASES", 20000);
  // Gives this test a different random sequence from the head test under the same seed.
  Gen g(seed ^ 0x9e3779b97f4a7c15ULL);
  for (uint64_t n = 0; n < cases && !HasFailure(); ++n) {
    SCOPED_TRACE(fmt::format("SCRIVLANE_FUZZ_SEED={} case {}", seed, n));
    GeneratedChunks generated = generate_chunks(g);
    std::string bytes = generated.bytes;
    bool mutated = g.mutate(bytes) > 0;
    if (g.chance(5)) {
      inflate_size(g, bytes);
      mutated = true;
    }
    // Some of the bytes arrive with the head; the rest come from the source, whole or in pieces.
    const size_t received = g.below(std::min<size_t>(bytes.size(), 16384) + 1);
    const BodyOutcome whole = run_chunks(bytes, received, {0});
    // Takes at most as many bytes up front as the run above, so the boundary between received
    // bytes and source moves as well as the piece sizes.
    const BodyOutcome pieces = run_chunks(bytes, g.below(received + 1), g.pieces());
    EXPECT_TRUE(whole == pieces);
    EXPECT_LE(whole.body.size(), 1048576u);
    if (whole.refusal) {
      const HttpRefusal r = *whole.refusal;
      EXPECT_TRUE(r == HttpRefusal::close() || r == (HttpRefusal{400, "malformed chunked body"}) ||
                  r == (HttpRefusal{413, "payload too large"}) || r == (HttpRefusal{431, "request head too large"}))
          << r.status << " " << r.message;
    }
    if (!mutated) {
      ASSERT_FALSE(whole.refusal.has_value()) << whole.refusal->message;
      EXPECT_EQ(whole.body, generated.body);
    }
  }
}

}  // namespace
}  // namespace scrivlane::bridge
