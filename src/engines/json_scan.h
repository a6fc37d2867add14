// A one-pass reader of JSON lines for the fast readings of the commonest engine output: it checks
// a line against the strict grammar the general parse applies (UTF-8 checked before, escapes,
// surrogate pairs, no raw control bytes, integers only) and hands over the members it is asked
// for, without building a tree. Whatever it cannot decide as the general parse would is refused,
// and the caller leaves the line to that parse.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>

#include "base/json_view_scan.h"

namespace scrivlane::engines::json_scan {

// Nesting beyond this is left to the general parse, which bounds it on its own terms.
inline constexpr int kMaxDepth = 64;

// A string as it stands in the line, between its quotes.
using RawString = base::JsonRawString;

// The text of a string read by the scanner, its escapes decoded.
inline std::string decode(const RawString& s) { return base::json_string_text(s); }

class Scanner : public base::JsonViewScanner<kMaxDepth> {
 public:
  explicit Scanner(std::string_view line) : JsonViewScanner(line) {}

  // Any value, checked and passed over. Numbers are integers of at most 19 digits; a fraction,
  // an exponent or a longer number is left to the general parse (which reads them as floating
  // point and refuses those out of range).
  bool skip_value() {
    return JsonViewScanner::skip_value(
        [](const base::JsonNumber& n) { return !n.fraction_or_exponent && n.digits <= 19; });
  }

  // An object (the scanner at its opening brace). `pick(name)` tells what each member is for
  // (its name decoded), as a value of an enumeration whose `Skip` marks the members passed over
  // (at most 32 values); `take(want, scanner)` reads the value of a wanted member. A wanted member
  // that is repeated leaves the line to the general parse (which would keep the last one).
  template <class Pick, class Take>
  [[gnu::always_inline]] bool read_object(Pick pick, Take take) {
    using Want = std::remove_const_t<decltype(pick(std::string_view()))>;
    unsigned seen = 0;
    return JsonViewScanner::read_object<Want>(
        [&](Want & want) __attribute__((always_inline)) {
          RawString name;
          if (!read_string(name)) return false;
          want = name.escaped ? pick(decode(name)) : pick(name.raw);
          return true;
        },
        [&](Want want) __attribute__((always_inline)) {
          if (want == Want::Skip) return skip_value();
          const unsigned bit = 1u << static_cast<unsigned>(want);
          if (seen & bit) return false;
          seen |= bit;
          return take(want, *this);
        });
  }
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
inline bool take_maybe_string(Scanner& s, Found& found) {
  found.present = true;
  if (s.peek() == '"') {
    found.is_string = true;
    return s.read_string(found.value);
  }
  return s.skip_value();
}

}  // namespace scrivlane::engines::json_scan
