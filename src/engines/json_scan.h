// A one-pass reader of JSON lines for the fast readings of the commonest engine output: it checks
// a line against the strict grammar the general parse applies (UTF-8 checked before, escapes,
// surrogate pairs, no raw control bytes, integers only) and hands over the members it is asked
// for, without building a tree. Whatever it cannot decide as the general parse would is refused,
// and the caller leaves the line to that parse.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/byte_scan.h"
#include "base/utf.h"

namespace scrivlane::engines::json_scan {

// Nesting beyond this is left to the general parse, which bounds it on its own terms.
inline constexpr int kMaxDepth = 64;

// A string as it stands in the line, between its quotes.
struct RawString {
  std::string_view raw;
  bool escaped = false;
};

// The text of a string read by the scanner, its escapes decoded.
inline std::string decode(const RawString& s) {
  if (!s.escaped) return std::string(s.raw);
  std::string out;
  out.reserve(s.raw.size());
  for (size_t i = 0; i < s.raw.size(); ++i) {
    char c = s.raw[i];
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    char e = s.raw[++i];
    switch (e) {
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u': {
        auto unit = [&](size_t at) {
          uint32_t v = 0;
          for (size_t k = at; k < at + 4; ++k) {
            char h = s.raw[k];
            v = (v << 4) | static_cast<uint32_t>(h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
          }
          return v;
        };
        uint32_t cp = unit(i + 1);
        i += 4;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          uint32_t low = unit(i + 3);
          i += 6;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        base::append_utf8(out, static_cast<char32_t>(cp));
        break;
      }
      default:  // '"', '\\', '/'
        out.push_back(e);
    }
  }
  return out;
}

class Scanner {
  enum class SkipAll { Skip };

 public:
  explicit Scanner(std::string_view line)
      : p_(reinterpret_cast<const unsigned char*>(line.data())), end_(p_ + line.size()) {}

  void skip_ws() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }
  bool at_end() const { return p_ == end_; }
  int peek() const { return p_ < end_ ? *p_ : -1; }

  // A string (the scanner at its opening quote): escapes checked, surrogate escapes paired, no
  // raw control byte. The bytes were checked as UTF-8 before.
  bool read_string(RawString& out) {
    ++p_;
    const unsigned char* start = p_;
    out.escaped = false;
    while (true) {
      p_ = run_end(p_);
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
      switch (*p_) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          ++p_;
          break;
        case 'u': {
          ++p_;
          uint32_t unit = 0;
          if (!hex4(unit)) return false;
          if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            uint32_t low = 0;
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
            p_ += 2;
            if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
          }
          break;
        }
        default:
          return false;
      }
    }
  }

  // Any value, checked and passed over.
  bool skip_value(int depth) {
    switch (peek()) {
      case '"': {
        RawString ignored;
        return read_string(ignored);
      }
      case '{':
        return read_object(
            depth + 1, [](std::string_view) { return SkipAll::Skip; }, [&](SkipAll, Scanner&) { return true; });
      case '[':
        return skip_array(depth + 1);
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default:
        return skip_integer();
    }
  }

  // An object (the scanner at its opening brace). `pick(name)` tells what each member is for
  // (its name decoded), as a value of an enumeration whose `Skip` marks the members passed over
  // (at most 32 values); `take(want, scanner)` reads the value of a wanted member. A wanted member
  // that is repeated leaves the line to the general parse (which would keep the last one).
  template <class Pick, class Take>
  bool read_object(int depth, Pick pick, Take take) {
    if (depth > kMaxDepth) return false;
    ++p_;
    skip_ws();
    if (peek() == '}') {
      ++p_;
      return true;
    }
    unsigned seen = 0;
    while (true) {
      if (peek() != '"') return false;
      RawString name;
      if (!read_string(name)) return false;
      const auto want = name.escaped ? pick(decode(name)) : pick(name.raw);
      using Want = std::remove_const_t<decltype(want)>;
      skip_ws();
      if (peek() != ':') return false;
      ++p_;
      skip_ws();
      if (want == Want::Skip) {
        if (!skip_value(depth)) return false;
      } else {
        unsigned bit = 1u << static_cast<unsigned>(want);
        if (seen & bit) return false;
        seen |= bit;
        if (!take(want, *this)) return false;
      }
      skip_ws();
      if (peek() == ',') {
        ++p_;
        skip_ws();
        continue;
      }
      if (peek() != '}') return false;
      ++p_;
      return true;
    }
  }

 private:
  const unsigned char* run_end(const unsigned char* p) const {
    while (end_ - p >= 16) {
      unsigned stops = base::string_stops(p);
      if (stops != 0) return p + __builtin_ctz(stops);
      p += 16;
    }
    while (p < end_ && !base::kStringStop[*p]) ++p;
    return p;
  }

  bool hex4(uint32_t& unit) {
    if (end_ - p_ < 4) return false;
    unit = 0;
    for (int i = 0; i < 4; ++i) {
      const unsigned char c = *p_++;
      unit <<= 4;
      if (c >= '0' && c <= '9') {
        unit |= c - '0';
      } else if (c >= 'a' && c <= 'f') {
        unit |= c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        unit |= c - 'A' + 10;
      } else {
        return false;
      }
    }
    return true;
  }

  bool literal(std::string_view word) {
    if (static_cast<size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) return false;
    p_ += word.size();
    return true;
  }

  // An integer of at most 19 digits; a fraction, an exponent or a longer number is left to the
  // general parse (which reads them as floating point and refuses those out of range).
  bool skip_integer() {
    if (peek() == '-') ++p_;
    const unsigned char* digits = p_;
    if (peek() == '0') {
      ++p_;
    } else if (peek() >= '1' && peek() <= '9') {
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    } else {
      return false;
    }
    if (p_ - digits > 19) return false;
    return peek() != '.' && peek() != 'e' && peek() != 'E';
  }

  bool skip_array(int depth) {
    if (depth > kMaxDepth) return false;
    ++p_;
    skip_ws();
    if (peek() == ']') {
      ++p_;
      return true;
    }
    while (true) {
      if (!skip_value(depth)) return false;
      skip_ws();
      if (peek() == ',') {
        ++p_;
        skip_ws();
        continue;
      }
      if (peek() != ']') return false;
      ++p_;
      return true;
    }
  }

  const unsigned char* p_;
  const unsigned char* end_;
};

// A member's value when it is a string equal to `expected`.
inline bool is_text(const RawString& s, bool is_string, std::string_view expected) {
  if (!is_string) return false;
  return s.escaped ? decode(s) == expected : s.raw == expected;
}

struct Found {
  RawString value;
  bool present = false;
  bool is_string = false;
};

// Reads a value that may be a string of interest, else passes over it.
inline bool take_maybe_string(Scanner& s, int depth, Found& found) {
  found.present = true;
  if (s.peek() == '"') {
    found.is_string = true;
    return s.read_string(found.value);
  }
  return s.skip_value(depth);
}

}  // namespace scrivlane::engines::json_scan
