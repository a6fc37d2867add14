#include "engines/stream_event_scan.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/byte_scan.h"
#include "base/utf.h"

namespace scrivlane::engines {

namespace {

// Nesting beyond this is left to the general parse, which bounds it on its own terms.
constexpr int kMaxDepth = 64;

// A string as it stands in the line, between its quotes.
struct RawString {
  std::string_view raw;
  bool escaped = false;
};

// The text of a string read by the scanner, its escapes decoded.
std::string decode(const RawString& s) {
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

// Which member of an object the scan is after.
enum class Want { Skip, Type, Event, Delta, Text };

class Scanner {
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
            depth + 1, [](std::string_view) { return Want::Skip; }, [&](Want, Scanner&) { return true; });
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
  // (its name decoded); `take(want, scanner)` reads the value of a wanted member. A wanted member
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
      Want want = name.escaped ? pick(decode(name)) : pick(name.raw);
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
bool is_text(const RawString& s, bool is_string, std::string_view expected) {
  if (!is_string) return false;
  return s.escaped ? decode(s) == expected : s.raw == expected;
}

struct Found {
  RawString value;
  bool present = false;
  bool is_string = false;
};

// Reads a value that may be a string of interest, else passes over it.
bool take_maybe_string(Scanner& s, int depth, Found& found) {
  found.present = true;
  if (s.peek() == '"') {
    found.is_string = true;
    return s.read_string(found.value);
  }
  return s.skip_value(depth);
}

}  // namespace

StreamEventScan scan_stream_event_line(std::string_view line, std::string& text) {
  if (!base::is_valid_utf8(line)) return StreamEventScan::NotTaken;
  Scanner s(line);
  s.skip_ws();
  if (s.peek() != '{') return StreamEventScan::NotTaken;

  Found type, event_type, delta_type, delta_text;
  bool event_object = false, delta_object = false;

  auto read_delta = [&](Want want, Scanner& in) {
    if (want == Want::Type) return take_maybe_string(in, 3, delta_type);
    return take_maybe_string(in, 3, delta_text);
  };
  auto read_event = [&](Want want, Scanner& in) {
    if (want == Want::Type) return take_maybe_string(in, 2, event_type);
    if (in.peek() != '{') return in.skip_value(2);
    delta_object = true;
    return in.read_object(
        3, [](std::string_view name) { return name == "type"   ? Want::Type
                                              : name == "text" ? Want::Text
                                                               : Want::Skip; },
        read_delta);
  };
  auto read_top = [&](Want want, Scanner& in) {
    if (want == Want::Type) return take_maybe_string(in, 1, type);
    if (in.peek() != '{') return in.skip_value(1);
    event_object = true;
    return in.read_object(
        2,
        [](std::string_view name) { return name == "type"    ? Want::Type
                                           : name == "delta" ? Want::Delta
                                                             : Want::Skip; },
        read_event);
  };
  bool ok = s.read_object(
      1, [](std::string_view name) { return name == "type"    ? Want::Type
                                            : name == "event" ? Want::Event
                                                              : Want::Skip; },
      read_top);
  if (!ok) return StreamEventScan::NotTaken;
  s.skip_ws();
  if (!s.at_end()) return StreamEventScan::NotTaken;
  if (!is_text(type.value, type.is_string, "stream_event")) return StreamEventScan::NotTaken;

  if (!event_object || !is_text(event_type.value, event_type.is_string, "content_block_delta") || !delta_object ||
      !is_text(delta_type.value, delta_type.is_string, "text_delta"))
    return StreamEventScan::Nothing;
  text = delta_text.is_string ? decode(delta_text.value) : std::string();
  return StreamEventScan::TextDelta;
}

}  // namespace scrivlane::engines
