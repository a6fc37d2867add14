#include "base/ulid.h"

#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace scrivlane::base {
namespace {

constexpr char kAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

bool is_crockford_char(char c) {
  if (c >= '0' && c <= '9') return true;
  char u = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  if (u < 'A' || u > 'Z') return false;
  return u != 'I' && u != 'L' && u != 'O' && u != 'U';
}

void fill_random(uint8_t* out, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = getrandom(out + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      // getrandom cannot fail on a supported kernel once the pool is initialised; fall back to
      // the clock so an id is still produced rather than aborting.
      uint64_t t = static_cast<uint64_t>(
          std::chrono::steady_clock::now().time_since_epoch().count());
      for (; got < n; ++got) out[got] = static_cast<uint8_t>(t >> ((got % 8) * 8));
      return;
    }
    got += static_cast<size_t>(r);
  }
}

}  // namespace

bool is_ulid_text(std::string_view text) {
  if (text.size() != 26) return false;
  for (char c : text) {
    if (!is_crockford_char(c)) return false;
  }
  return true;
}

std::string ulid_from_parts(uint64_t unix_ms, const uint8_t random[10]) {
  // 128 bits: 48 time bits then 80 random bits, written as 26 five-bit groups (the first holds
  // only 3 bits).
  uint8_t bytes[16];
  for (int i = 0; i < 6; ++i) bytes[i] = static_cast<uint8_t>(unix_ms >> (8 * (5 - i)));
  std::memcpy(bytes + 6, random, 10);
  std::string out(26, '0');
  // Process as a 130-bit big-endian number with two leading zero bits.
  for (int i = 0; i < 26; ++i) {
    int bit = i * 5 - 2;  // position of the group's first bit in the 128-bit value
    unsigned v = 0;
    for (int b = 0; b < 5; ++b) {
      int pos = bit + b;
      v <<= 1;
      if (pos >= 0) v |= (bytes[pos / 8] >> (7 - pos % 8)) & 1u;
    }
    out[i] = kAlphabet[v];
  }
  return out;
}

std::string new_ulid() {
  uint8_t random[10];
  fill_random(random, sizeof random);
  auto now = std::chrono::system_clock::now().time_since_epoch();
  uint64_t ms = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
  return ulid_from_parts(ms, random);
}

}  // namespace scrivlane::base
