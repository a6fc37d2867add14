// A one-pass reader of JSON text that reads views into the text and copies nothing: the shared
// core of the hot readers (engine lines, the pending-inject ledger, material records, journal
// lines). It checks the strict JSON grammar piece by piece: strings with every escape checked and
// surrogate escapes paired, no raw control byte (a NUL among them) in a string, numbers by the
// grammar, arrays and objects nested at most as deep as its owner allows. Which values, numbers
// and repeated members a reader takes is the owner's policy, not this one's: each piece reads one
// token and says what it read, and the owner decides.
//
// The text must be valid UTF-8 (the owner checks it first): the scanner passes over the bytes of
// a string without looking at their encoding.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/byte_scan.h"

namespace scrivlane::base {

// A string as it stands in the text, between its quotes.
struct JsonRawString {
  std::string_view raw;
  // The string held an escape (its text differs from `raw`), and among them a "\u" escape.
  bool escaped = false;
  bool unicode_escaped = false;
  // Its length in UTF-16 code units, when the read was asked to count them.
  uint64_t utf16_units = 0;
};

// A number as the grammar reads it: a minus sign, integer digits, then perhaps a fraction and an
// exponent.
struct JsonNumber {
  // The value of the integer digits; meaningful only without `overflow`.
  uint64_t magnitude = 0;
  // How many integer digits there were ("0" counts one).
  uint32_t digits = 0;
  bool negative = false;
  // A fraction or an exponent followed the integer digits.
  bool fraction_or_exponent = false;
  // The integer digits exceed 2^64-1.
  bool overflow = false;

  // A non-negative integer written without fraction or exponent that fits 64 bits.
  bool is_u64() const { return !negative && !fraction_or_exponent && !overflow; }
};

// JSON's four white-space bytes.
inline bool is_json_white_space(unsigned char c) {
  constexpr uint64_t kWhiteSpace =
      (uint64_t{1} << ' ') | (uint64_t{1} << '\t') | (uint64_t{1} << '\n') | (uint64_t{1} << '\r');
  return c <= ' ' && ((kWhiteSpace >> c) & 1) != 0;
}

// Appends the text of the string whose raw bytes `raw` are (as JsonViewScanner's read_string
// accepted them: every escape well formed, surrogates paired) to `out`.
void append_json_string_text(std::string_view raw, std::string& out);

// The text of a string read by the scanner, its escapes decoded.
inline std::string json_string_text(const JsonRawString& s) {
  if (!s.escaped) return std::string(s.raw);
  std::string out;
  out.reserve(s.raw.size());
  append_json_string_text(s.raw, out);
  return out;
}

// A scanner reading arrays and objects at most `kMaxDepth` levels deep (the outermost counting as
// the first). The bound is part of the type: as a constant it costs the hot loops nothing.
template <int kMaxDepth>
class JsonViewScanner {
 public:
  // A scanner over `text` at byte `at`.
  explicit JsonViewScanner(std::string_view text, size_t at = 0)
      : begin_(reinterpret_cast<const unsigned char*>(text.data())), p_(begin_ + at), end_(begin_ + text.size()) {}

  void skip_ws() {
    while (p_ < end_ && is_json_white_space(*p_)) ++p_;
  }
  // The same, for where white space is rare: one test when the next byte is printable.
  [[gnu::always_inline]] void skip_rare_ws() {
    if (p_ < end_ && *p_ <= ' ') skip_ws();
  }
  bool at_end() const { return p_ == end_; }
  // The next byte, or -1 at the end.
  int peek() const { return p_ < end_ ? *p_ : -1; }
  // Passes over the next byte when it is `c`.
  bool take(char c) {
    if (p_ < end_ && *p_ == static_cast<unsigned char>(c)) {
      ++p_;
      return true;
    }
    return false;
  }
  // Where the scanner stands, as an offset into the text.
  size_t offset() const { return static_cast<size_t>(p_ - begin_); }
  // How many arrays and objects enclose the scanner.
  int depth() const { return depth_; }

  // Reads a string (the scanner at its opening quote): escapes checked, a "\u" escape of a high
  // surrogate followed by one of a low surrogate, no raw control byte. Counts UTF-16 code units
  // when `count` is set. False, the scanner somewhere in the string, when it is not well formed.
  [[gnu::always_inline]] bool read_string(JsonRawString& out, bool count = false) {
    ++p_;  // the opening quote
    const unsigned char* start = p_;
    out.escaped = false;
    out.unicode_escaped = false;
    out.utf16_units = 0;
    for (;;) {
      p_ = count ? counted_string_run_end(p_, end_, out.utf16_units) : string_run_end(p_, end_);
      if (p_ == end_) return false;
      const unsigned char c = *p_;
      if (c == '"') {
        out.raw = std::string_view(reinterpret_cast<const char*>(start), static_cast<size_t>(p_ - start));
        ++p_;
        return true;
      }
      if (c != '\\') return false;  // a control byte
      out.escaped = true;
      if (++p_ == end_) return false;
      switch (*p_++) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          out.utf16_units += 1;
          break;
        case 'u': {
          out.unicode_escaped = true;
          const int unit = read_hex4();
          if (unit < 0) return false;
          if (unit >= 0xDC00 && unit <= 0xDFFF) return false;  // a low surrogate alone
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
            p_ += 2;
            const int low = read_hex4();
            if (low < 0xDC00 || low > 0xDFFF) return false;
            out.utf16_units += 2;
          } else {
            out.utf16_units += 1;
          }
          break;
        }
        default:
          return false;
      }
    }
  }

  // Reads a number by the grammar (the scanner at '-' or a digit) into `out`. After a leading
  // "0" the number ends, so "01" reads as 0 with the scanner at "1". False when it is not a
  // number: a sign without digits, a fraction or an exponent without digits.
  [[gnu::always_inline]] bool read_number(JsonNumber& out) {
    // Most numbers are short integers: eight digits at a time, the rest in a call.
    if (uint64_t value; kWordPaths && p_ < end_ && static_cast<unsigned char>(*p_ - '1') <= 8) {
      const unsigned char* const digits = p_;
      if (read_short_integer(value)) {
        out = JsonNumber{.magnitude = value, .digits = static_cast<uint32_t>(p_ - digits)};
        return true;
      }
    }
    return read_any_number(out);
  }

  // Passes over `word` (true, false, null) when it comes next.
  bool literal(std::string_view word) {
    if (static_cast<size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) return false;
    p_ += word.size();
    return true;
  }

  // Reads and discards one value of any kind. `accept_number(const JsonNumber&)` tells which
  // numbers (at any level) the owner takes; any other refuses the value.
  template <class NumberRule>
  bool skip_value(const NumberRule& accept_number) {
    switch (peek()) {
      case '{':
        return read_object<bool>([this](bool&) { return skip_string(); },
                                 [&](bool) { return skip_value(accept_number); });
      case '[':
        return read_array([&] { return skip_value(accept_number); });
      case '"':
        return skip_string();
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default: {
        if (peek() != '-' && (peek() < '0' || peek() > '9')) return false;
        JsonNumber number;
        return read_number(number) && accept_number(number);
      }
    }
  }

  // Reads an object (the scanner at '{'): for each member, `name(key)` with the scanner at the
  // name's opening quote, which must read the name string whole and set `key` to what the owner
  // makes of it, then `member(key)` with the scanner at its value, which must read that value
  // whole. False when the object is not well formed, nests too deep, or either call says false.
  template <class Key, class Name, class Member>
  [[gnu::always_inline]] bool read_object(Name&& name, Member&& member) {
    if (++depth_ > kMaxDepth) return false;
    ++p_;
    skip_ws();
    if (peek() == '}') {
      ++p_;
      --depth_;
      return true;
    }
    for (;;) {
      if (peek() != '"') return false;
      Key key;
      if (!name(key)) return false;
      if (peek() != ':') {
        skip_ws();
        if (peek() != ':') return false;
      }
      ++p_;
      skip_rare_ws();
      if (!member(key)) return false;
      int next = peek();
      if (next != ',' && next != '}') {
        skip_ws();
        next = peek();
      }
      if (next == ',') {
        ++p_;
        skip_rare_ws();
        continue;
      }
      if (next != '}') return false;
      ++p_;
      --depth_;
      return true;
    }
  }

  // Reads an array (the scanner at '['), calling `element()` with the scanner at each element,
  // which must read it whole.
  template <class Element>
  bool read_array(Element&& element) {
    if (++depth_ > kMaxDepth) return false;
    ++p_;
    skip_ws();
    if (peek() == ']') {
      ++p_;
      --depth_;
      return true;
    }
    for (;;) {
      if (!element()) return false;
      int next = peek();
      if (next != ',' && next != ']') {
        skip_ws();
        next = peek();
      }
      if (next == ',') {
        ++p_;
        skip_rare_ws();
        continue;
      }
      if (next != ']') return false;
      ++p_;
      --depth_;
      return true;
    }
  }

 protected:
  // The word fast paths read eight bytes at once, first byte lowest.
  static constexpr bool kWordPaths = std::endian::native == std::endian::little;

  static uint64_t load_word(const unsigned char* p) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
  }

  // A number of one to fifteen digits, the first not '0', with no fraction or exponent after
  // them, read eight bytes at a time into `integer`. False (the scanner unmoved) for any other
  // number, and for one near the end of a text shorter than eight bytes.
  [[gnu::always_inline]] bool read_short_integer(uint64_t& integer) {
    constexpr uint64_t kPowersOfTen[8] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};
    const unsigned char* p = p_;
    uint64_t value = 0;
    for (;;) {
      uint64_t word;
      if (end_ - p >= 8) {
        word = load_word(p);
      } else if (p == end_) {
        break;  // eight digits end the text
      } else if (p - begin_ >= 8 - (end_ - p)) {
        // Near the end of the text: its last eight bytes, shifted down so that `p`'s byte comes
        // first; the zeros shifted in are no digits.
        word = load_word(end_ - 8) >> (8 * (8 - (end_ - p)));
      } else {
        return false;
      }
      const uint64_t digits = word ^ 0x3030303030303030;
      // A byte is a digit when its high half is 0 and its low half at most 9 (adding 6 to the low
      // half carries into the high half from 10 up).
      const uint64_t others = (digits | ((digits & 0x0F0F0F0F0F0F0F0F) + 0x0606060606060606)) & 0xF0F0F0F0F0F0F0F0;
      if (others == 0) {
        value = value * 100000000 + eight_digits(digits);
        p += 8;
        if (p - p_ >= 16) return false;
        continue;
      }
      const unsigned n = static_cast<unsigned>(__builtin_ctzll(others)) / 8;
      if (n != 0) value = value * kPowersOfTen[n] + eight_digits(digits << (64 - 8 * n));
      p += n;
      break;
    }
    if (p < end_ && (*p == '.' || (*p | 0x20) == 'e')) return false;
    integer = value;
    p_ = p;
    return true;
  }

  // read_number for any number: the sign, the digits, the fraction and the exponent one by one.
  bool read_any_number(JsonNumber& out) {
    out = JsonNumber{};
    if (p_ < end_ && *p_ == '-') {
      out.negative = true;
      ++p_;
    }
    if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
    if (*p_ == '0') {
      ++p_;
      out.digits = 1;
    } else {
      // Nineteen digits never pass 2^64-1: only a longer run is read again with the check.
      const unsigned char* const digits = p_;
      const unsigned char* p = p_;
      uint64_t value = 0;
      while (p < end_ && static_cast<unsigned char>(*p - '0') <= 9) value = value * 10 + (*p++ - '0');
      if (p - digits > 19) {
        value = 0;
        for (const unsigned char* q = digits; q < p; ++q) {
          const uint64_t digit = *q - '0';
          if (value > (UINT64_MAX - digit) / 10) out.overflow = true;
          value = value * 10 + digit;
        }
      }
      out.magnitude = value;
      out.digits = static_cast<uint32_t>(p - digits);
      p_ = p;
    }
    if (p_ < end_ && *p_ == '.') {
      out.fraction_or_exponent = true;
      ++p_;
      if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      out.fraction_or_exponent = true;
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    return true;
  }

  bool skip_string() {
    JsonRawString ignored;
    return read_string(ignored);
  }

  const unsigned char* const begin_;
  const unsigned char* p_;
  const unsigned char* const end_;
  int depth_ = 0;

 private:
  // Eight ASCII digits minus '0' (first digit in the lowest byte) as their value.
  static uint64_t eight_digits(uint64_t digits) {
    constexpr uint64_t kMask = 0x000000FF000000FF;
    constexpr uint64_t kMul1 = 100 + (uint64_t{1000000} << 32);
    constexpr uint64_t kMul2 = 1 + (uint64_t{10000} << 32);
    digits = digits * 10 + (digits >> 8);
    return (((digits & kMask) * kMul1) + (((digits >> 16) & kMask) * kMul2)) >> 32;
  }

  static int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  int read_hex4() {
    if (end_ - p_ < 4) return -1;
    int value = 0;
    for (int i = 0; i < 4; ++i) {
      const int h = hex_value(p_[i]);
      if (h < 0) return -1;
      value = value * 16 + h;
    }
    p_ += 4;
    return value;
  }
};

}  // namespace scrivlane::base
