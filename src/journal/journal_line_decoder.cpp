#include "journal/journal_line_decoder.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#include "base/utf.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace scrivlane::journal {

namespace {

// Arrays and objects nest at most this deep; the event object is the first level.
constexpr int kMaxDepth = 127;

// Bytes that end the fast scan of a string: the closing quote, a backslash, control bytes.
constexpr std::array<bool, 256> kStringStop = [] {
  std::array<bool, 256> stop{};
  for (int c = 0; c < 0x20; ++c) stop[c] = true;
  stop['"'] = true;
  stop['\\'] = true;
  return stop;
}();

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// UTF-16 code units of UTF-8 bytes: one per byte that starts a character, one more per four-byte
// character.
uint64_t utf16_units_of_utf8(const unsigned char* p, const unsigned char* end) {
  uint64_t units = 0;
  for (; p < end; ++p) {
    const unsigned char b = *p;
    units += static_cast<uint64_t>((b & 0xC0) != 0x80) + static_cast<uint64_t>(b >= 0xF0);
  }
  return units;
}

// The first byte at or after `p` (before `end`) that ends the fast scan of a string, or `end`.
const unsigned char* plain_string_end(const unsigned char* p, const unsigned char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i below_space = _mm_set1_epi8(0x1F);
  for (; end - p >= 16; p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // A byte at most 0x1F (unsigned) is its own maximum with 0x1F.
    const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(v, below_space), below_space);
    const __m128i hit = _mm_or_si128(control, _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
    if (const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit)); mask != 0) {
      return p + __builtin_ctz(mask);
    }
  }
#endif
  while (p < end && !kStringStop[*p]) ++p;
  return p;
}

// What reading a string gives: its raw bytes between the quotes, whether it held escapes, and
// (when asked) its length in UTF-16 code units.
struct RawString {
  std::string_view raw;
  bool escaped = false;
  uint64_t utf16_units = 0;
};

class Scanner {
 public:
  explicit Scanner(std::string_view line)
      : p_(reinterpret_cast<const unsigned char*>(line.data())), end_(p_ + line.size()) {}

  void skip_ws() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }
  bool at_end() const { return p_ == end_; }
  int peek() const { return p_ < end_ ? *p_ : -1; }

  // Reads a string (the scanner at its opening quote). Escapes are checked, surrogate escapes
  // must pair; raw control bytes are refused. Counts UTF-16 units when `count` is set.
  bool read_string(RawString& out, bool count) {
    ++p_;  // the opening quote
    const unsigned char* start = p_;
    out.escaped = false;
    out.utf16_units = 0;
    for (;;) {
      const unsigned char* run = p_;
      p_ = plain_string_end(p_, end_);
      if (count) out.utf16_units += utf16_units_of_utf8(run, p_);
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
      const unsigned char e = *p_++;
      switch (e) {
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
          int unit = read_hex4();
          if (unit < 0) return false;
          if (unit >= 0xDC00 && unit <= 0xDFFF) return false;  // a low surrogate alone
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
            p_ += 2;
            int low = read_hex4();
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

  // Reads a number (the scanner at '-' or a digit). `integer` is set when it is in integer form:
  // digits only, at most 18446744073709551615.
  bool read_number(std::optional<uint64_t>& integer) {
    integer.reset();
    bool plain = true;
    if (*p_ == '-') {
      plain = false;
      ++p_;
    }
    if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
    uint64_t value = 0;
    bool overflow = false;
    if (*p_ == '0') {
      ++p_;
    } else {
      // Nineteen digits never pass 2^64-1: only a longer run is read again with the check.
      const unsigned char* const digits = p_;
      const unsigned char* p = p_;
      while (p < end_ && static_cast<unsigned char>(*p - '0') <= 9) value = value * 10 + (*p++ - '0');
      if (p - digits > 19) {
        value = 0;
        for (const unsigned char* q = digits; q < p; ++q) {
          const uint64_t digit = *q - '0';
          if (value > (UINT64_MAX - digit) / 10) overflow = true;
          value = value * 10 + digit;
        }
      }
      p_ = p;
    }
    if (p_ < end_ && *p_ == '.') {
      plain = false;
      ++p_;
      if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      plain = false;
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    if (plain && !overflow) integer = value;
    return true;
  }

  // Reads and discards one value of any kind.
  bool skip_value() {
    switch (peek()) {
      case '{':
        return read_object([this](ProvenanceEventField) { return skip_value(); });
      case '[':
        return read_array([this] { return skip_value(); });
      case '"': {
        RawString s;
        return read_string(s, false);
      }
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default: {
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) {
          std::optional<uint64_t> ignored;
          return read_number(ignored);
        }
        return false;
      }
    }
  }

  // Reads an object (the scanner at '{'), calling `member(field)` with the scanner at each
  // member's value; `member` must read that value whole.
  template <class Member>
  bool read_object(Member&& member) {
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
      RawString key;
      if (!read_string(key, false)) return false;
      ProvenanceEventField field;
      if (key.escaped) {
        std::string name;
        if (!unescape(key.raw, name)) return false;
        field = provenance_event_field(name);
      } else {
        field = provenance_event_field(key.raw);
      }
      skip_ws();
      if (peek() != ':') return false;
      ++p_;
      skip_ws();
      if (!member(field)) return false;
      skip_ws();
      if (peek() == ',') {
        ++p_;
        skip_ws();
        continue;
      }
      if (peek() != '}') return false;
      ++p_;
      --depth_;
      return true;
    }
  }

  // Reads an array (the scanner at '['), calling `element()` with the scanner at each element.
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
      skip_ws();
      if (peek() == ',') {
        ++p_;
        skip_ws();
        continue;
      }
      if (peek() != ']') return false;
      ++p_;
      --depth_;
      return true;
    }
  }

  // A value in integer form into `out`; any other value (read whole) leaves it unset.
  bool read_integer_member(std::optional<uint64_t>& out) {
    out.reset();
    if (peek() >= '0' && peek() <= '9') return read_number(out);
    return skip_value();
  }

  // A value in text form into `out`; any other value (read whole) leaves it unset.
  bool read_text_member(std::optional<JournalText>& out) {
    out.reset();
    if (peek() != '"') return skip_value();
    RawString s;
    if (!read_string(s, false)) return false;
    if (!s.escaped) {
      out.emplace(s.raw);
      return true;
    }
    std::string text;
    if (!unescape(s.raw, text)) return false;
    out.emplace(std::move(text));
    return true;
  }

  // The UTF-16 length of a string value; 0 for any other value (read whole).
  bool read_insert_length(uint64_t& out) {
    out = 0;
    if (peek() != '"') return skip_value();
    RawString s;
    if (!read_string(s, true)) return false;
    out = s.utf16_units;
    return true;
  }

 private:
  bool literal(std::string_view word) {
    if (static_cast<size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) return false;
    p_ += word.size();
    return true;
  }

  int read_hex4() {
    if (end_ - p_ < 4) return -1;
    int value = 0;
    for (int i = 0; i < 4; ++i) {
      int h = hex_value(static_cast<char>(p_[i]));
      if (h < 0) return -1;
      value = value * 16 + h;
    }
    p_ += 4;
    return value;
  }

  // The text of raw string bytes already checked by read_string.
  static bool unescape(std::string_view raw, std::string& out) {
    out.clear();
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size();) {
      const char c = raw[i];
      if (c != '\\') {
        out.push_back(c);
        ++i;
        continue;
      }
      const char e = raw[i + 1];
      i += 2;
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
          uint32_t unit = 0;
          for (int k = 0; k < 4; ++k) unit = unit * 16 + static_cast<uint32_t>(hex_value(raw[i + k]));
          i += 4;
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            uint32_t low = 0;
            for (int k = 0; k < 4; ++k) low = low * 16 + static_cast<uint32_t>(hex_value(raw[i + 2 + k]));
            i += 6;
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          }
          base::append_utf8(out, static_cast<char32_t>(unit));
          break;
        }
        default:  // '"', '\\', '/'
          out.push_back(e);
      }
    }
    return true;
  }

  const unsigned char* p_;
  const unsigned char* end_;
  int depth_ = 0;
};

bool read_changes(Scanner& s, CheckedMember<std::vector<TextChange>>& changes) {
  changes.value.clear();
  if (s.peek() != '[') {
    changes.state = MemberState::Unusable;
    return s.skip_value();
  }
  changes.state = MemberState::Usable;
  return s.read_array([&] {
    if (changes.state != MemberState::Usable || s.peek() != '{') {
      changes.state = MemberState::Unusable;
      return s.skip_value();
    }
    std::optional<uint64_t> from, to;
    uint64_t insert_length = 0;
    bool ok = s.read_object([&](ProvenanceEventField field) {
      switch (field) {
        case ProvenanceEventField::From:
          return s.read_integer_member(from);
        case ProvenanceEventField::To:
          return s.read_integer_member(to);
        case ProvenanceEventField::Insert:
          return s.read_insert_length(insert_length);
        default:
          return s.skip_value();
      }
    });
    if (!ok) return false;
    if (from && to) {
      changes.value.push_back({*from, *to, insert_length});
    } else {
      changes.state = MemberState::Unusable;
    }
    return true;
  });
}

bool read_runs(Scanner& s, CheckedMember<std::vector<SourceRun>>& runs) {
  runs.value.clear();
  if (s.peek() != '[') {
    runs.state = MemberState::Unusable;
    return s.skip_value();
  }
  runs.state = MemberState::Usable;
  return s.read_array([&] {
    if (runs.state != MemberState::Usable || s.peek() != '{') {
      runs.state = MemberState::Unusable;
      return s.skip_value();
    }
    std::optional<uint64_t> len;
    std::optional<JournalText> tag;
    bool ok = s.read_object([&](ProvenanceEventField field) {
      switch (field) {
        case ProvenanceEventField::Len:
          return s.read_integer_member(len);
        case ProvenanceEventField::Tag:
          return s.read_text_member(tag);
        default:
          return s.skip_value();
      }
    });
    if (!ok) return false;
    if (len && tag) {
      runs.value.push_back({*len, std::move(*tag)});
    } else {
      runs.state = MemberState::Unusable;
    }
    return true;
  });
}

bool read_moved(Scanner& s, CheckedMember<MoveSpan>& moved) {
  if (s.peek() != '{') {
    moved.state = MemberState::Unusable;
    return s.skip_value();
  }
  std::optional<uint64_t> from, to, insert_at;
  bool ok = s.read_object([&](ProvenanceEventField field) {
    switch (field) {
      case ProvenanceEventField::From:
        return s.read_integer_member(from);
      case ProvenanceEventField::To:
        return s.read_integer_member(to);
      case ProvenanceEventField::InsertAt:
        return s.read_integer_member(insert_at);
      default:
        return s.skip_value();
    }
  });
  if (!ok) return false;
  if (from && to && insert_at) {
    moved.state = MemberState::Usable;
    moved.value = {*from, *to, *insert_at};
  } else {
    moved.state = MemberState::Unusable;
  }
  return true;
}

bool read_new_sections(Scanner& s, std::optional<std::vector<NewSection>>& sections) {
  if (s.peek() != '[') {
    sections.reset();
    return s.skip_value();
  }
  if (sections) {
    sections->clear();
  } else {
    sections.emplace();
  }
  return s.read_array([&] {
    NewSection entry;
    switch (s.peek()) {
      case '{':
        entry.shape = NewSection::Shape::Section;
        if (!s.read_object([&](ProvenanceEventField field) {
              switch (field) {
                case ProvenanceEventField::Id:
                  return s.read_text_member(entry.id);
                case ProvenanceEventField::From:
                  return s.read_integer_member(entry.from);
                case ProvenanceEventField::BodyFrom:
                  return s.read_integer_member(entry.body_from);
                case ProvenanceEventField::To:
                  return s.read_integer_member(entry.to);
                default:
                  return s.skip_value();
              }
            })) {
          return false;
        }
        break;
      case '"':
        entry.shape = NewSection::Shape::Text;
        if (!s.skip_value()) return false;
        break;
      default:
        entry.shape = NewSection::Shape::Other;
        if (!s.skip_value()) return false;
    }
    sections->push_back(std::move(entry));
    return true;
  });
}

void reset_event(ProvenanceEvent& e) {
  e.ev.reset();
  e.node.reset();
  e.ts.reset();
  e.src.reset();
  e.chars.reset();
  e.changes.state = MemberState::Absent;
  e.changes.value.clear();
  e.new_sections.reset();
  e.from_offset.reset();
  e.from_id.reset();
  e.to.reset();
  e.at.reset();
  e.moved.state = MemberState::Absent;
  e.moved.value = {};
  e.runs.state = MemberState::Absent;
  e.runs.value.clear();
}

}  // namespace

ProvenanceEventField provenance_event_field(std::string_view name) {
  using F = ProvenanceEventField;
  switch (name.size()) {
    case 2:
      if (name == "ev") return F::Ev;
      if (name == "ts") return F::Ts;
      if (name == "to") return F::To;
      if (name == "at") return F::At;
      if (name == "id") return F::Id;
      break;
    case 3:
      if (name == "src") return F::Src;
      if (name == "new") return F::New;
      if (name == "len") return F::Len;
      if (name == "tag") return F::Tag;
      break;
    case 4:
      if (name == "node") return F::Node;
      if (name == "from") return F::From;
      if (name == "runs") return F::Runs;
      break;
    case 5:
      if (name == "chars") return F::Chars;
      if (name == "moved") return F::Moved;
      break;
    case 6:
      if (name == "insert") return F::Insert;
      break;
    case 7:
      if (name == "changes") return F::Changes;
      break;
    case 8:
      if (name == "bodyFrom") return F::BodyFrom;
      if (name == "insertAt") return F::InsertAt;
      break;
    default:
      break;
  }
  return F::Unlisted;
}

bool decode_journal_line(std::string_view line, ProvenanceEvent& out) {
  Scanner s(line);
  s.skip_ws();
  if (s.peek() != '{') return false;
  reset_event(out);
  bool ok = s.read_object([&](ProvenanceEventField field) {
    using F = ProvenanceEventField;
    switch (field) {
      case F::Ev:
        return s.read_text_member(out.ev);
      case F::Node:
        return s.read_text_member(out.node);
      case F::Src:
        return s.read_text_member(out.src);
      case F::Ts:
        return s.read_integer_member(out.ts);
      case F::Chars:
        return s.read_integer_member(out.chars);
      case F::To:
        return s.read_integer_member(out.to);
      case F::At:
        return s.read_integer_member(out.at);
      case F::From:
        out.from_offset.reset();
        out.from_id.reset();
        if (s.peek() >= '0' && s.peek() <= '9') return s.read_number(out.from_offset);
        if (s.peek() == '"') return s.read_text_member(out.from_id);
        return s.skip_value();
      case F::Changes:
        return read_changes(s, out.changes);
      case F::New:
        return read_new_sections(s, out.new_sections);
      case F::Moved:
        return read_moved(s, out.moved);
      case F::Runs:
        return read_runs(s, out.runs);
      default:
        return s.skip_value();
    }
  });
  if (!ok) return false;
  s.skip_ws();
  return s.at_end();
}

std::optional<ProvenanceEvent> decode_journal_line(std::string_view line) {
  ProvenanceEvent event;
  if (!decode_journal_line(line, event)) return std::nullopt;
  return event;
}

}  // namespace scrivlane::journal
