#include "base/ulid.h"

#include <pthread.h>
#include <sys/random.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace scrivlane::base {
namespace {

constexpr char kAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

constexpr bool is_crockford_char(char c) {
  if (c >= '0' && c <= '9') return true;
  char u = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  if (u < 'A' || u > 'Z') return false;
  return u != 'I' && u != 'L' && u != 'O' && u != 'U';
}

// Which bytes is_crockford_char accepts, one entry per byte value.
constexpr std::array<bool, 256> kCrockford = [] {
  std::array<bool, 256> table{};
  for (size_t c = 0; c < table.size(); ++c) table[c] = is_crockford_char(static_cast<char>(c));
  return table;
}();

void fill_random(uint8_t* out, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = getrandom(out + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      // getrandom cannot fail on a supported kernel once the pool is initialised; fall back to
      // the clock so an id is still produced rather than aborting.
      uint64_t t = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
      for (; got < n; ++got) out[got] = static_cast<uint8_t>(t >> ((got % 8) * 8));
      return;
    }
    got += static_cast<size_t>(r);
  }
}

// Random bytes for fresh ids, drawn from getrandom(2) a block at a time: one system call serves
// many ids (a parse of a text with thousands of unmarked headings draws one id per heading). Each
// byte is handed out once. A forked child drops what its parent had buffered, so that parent and
// child never hand out the same bytes.
std::atomic<uint64_t> fork_generation{0};

void note_fork_in_child() { fork_generation.fetch_add(1, std::memory_order_relaxed); }

class RandomBuffer {
 public:
  void take(uint8_t* out, size_t n) {
    static std::once_flag registered;
    std::call_once(registered, [] { pthread_atfork(nullptr, nullptr, note_fork_in_child); });
    const uint64_t generation = fork_generation.load(std::memory_order_relaxed);
    if (generation != generation_) {
      generation_ = generation;
      used_ = sizeof bytes_;
    }
    if (sizeof bytes_ - used_ < n) {
      fill_random(bytes_, sizeof bytes_);
      used_ = 0;
    }
    std::memcpy(out, bytes_ + used_, n);
    // The bytes handed out do not stay behind in memory.
    std::memset(bytes_ + used_, 0, n);
    used_ += n;
  }

 private:
  uint8_t bytes_[4000];  // 400 ids a system call
  size_t used_ = sizeof bytes_;
  uint64_t generation_ = 0;
};

#if defined(__SSE2__)
// True when each of the 16 bytes at `p` is one that is_crockford_char accepts. Bytes from 0x80 on
// compare below every ASCII byte (signed), so they are neither digits nor letters.
bool crockford16(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i digit =
      _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1)));
  // Setting bit 5 folds the upper-case letters onto the lower-case ones and no other byte into them.
  const __m128i folded = _mm_or_si128(v, _mm_set1_epi8(0x20));
  const __m128i letter =
      _mm_and_si128(_mm_cmpgt_epi8(folded, _mm_set1_epi8('a' - 1)), _mm_cmplt_epi8(folded, _mm_set1_epi8('z' + 1)));
  const __m128i excluded = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(folded, _mm_set1_epi8('i')), _mm_cmpeq_epi8(folded, _mm_set1_epi8('l'))),
      _mm_or_si128(_mm_cmpeq_epi8(folded, _mm_set1_epi8('o')), _mm_cmpeq_epi8(folded, _mm_set1_epi8('u'))));
  const __m128i accepted = _mm_or_si128(digit, _mm_andnot_si128(excluded, letter));
  return _mm_movemask_epi8(accepted) == 0xFFFF;
}
#endif

}  // namespace

bool is_ulid_text(std::string_view text) {
  if (text.size() != 26) return false;
#if defined(__SSE2__)
  // Two overlapping blocks of 16 cover the 26 bytes.
  return crockford16(text.data()) && crockford16(text.data() + 10);
#else
  for (char c : text) {
    if (!kCrockford[static_cast<unsigned char>(c)]) return false;
  }
  return true;
#endif
}

std::string ulid_from_parts(uint64_t unix_ms, const uint8_t random[10]) {
  // 48 time bits then 80 random bits, written as 26 five-bit groups: ten for the time (the first
  // holds only 3 bits), then eight for each half of the random bits (40 bits each).
  std::string out(26, '0');
  char* p = out.data();
  const uint64_t time = unix_ms & ((uint64_t{1} << 48) - 1);
  uint64_t high = 0;
  uint64_t low = 0;
  for (int i = 0; i < 5; ++i) {
    high = (high << 8) | random[i];
    low = (low << 8) | random[5 + i];
  }
  for (int i = 0; i < 10; ++i) p[i] = kAlphabet[(time >> (45 - 5 * i)) & 31u];
  for (int j = 0; j < 8; ++j) {
    p[10 + j] = kAlphabet[(high >> (35 - 5 * j)) & 31u];
    p[18 + j] = kAlphabet[(low >> (35 - 5 * j)) & 31u];
  }
  return out;
}

std::string new_ulid() {
  thread_local RandomBuffer buffer;
  uint8_t random[10];
  buffer.take(random, sizeof random);
  auto now = std::chrono::system_clock::now().time_since_epoch();
  uint64_t ms = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
  return ulid_from_parts(ms, random);
}

}  // namespace scrivlane::base
