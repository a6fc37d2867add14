#include "journal/journal_line_decoder.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

#include "base/byte_scan.h"
#include "base/utf.h"

namespace scrivlane::journal {

namespace {

// Arrays and objects nest at most this deep; the event object is the first level.
constexpr int kMaxDepth = 127;

// JSON white space (space, tab, line feed, carriage return) as bits of a word.
constexpr uint64_t kWhiteSpace =
    (uint64_t{1} << ' ') | (uint64_t{1} << '\t') | (uint64_t{1} << '\n') | (uint64_t{1} << '\r');

bool is_white_space(unsigned char c) { return c <= ' ' && ((kWhiteSpace >> c) & 1) != 0; }

// The word fast paths read eight bytes at once, first byte lowest.
constexpr bool kWordPaths = std::endian::native == std::endian::little;

uint64_t load_word(const unsigned char* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A name of one to eight bytes as a word: its bytes from the lowest up, zeros above.
constexpr uint64_t name_word(std::string_view name) {
  uint64_t word = 0;
  for (size_t i = 0; i < name.size(); ++i) word |= uint64_t{static_cast<unsigned char>(name[i])} << (8 * i);
  return word;
}

// The eighteen names in slots of a table by a multiplicative hash of their words, which puts
// each in a slot of its own.
struct FieldSlot {
  uint64_t word = 0;
  size_t size = 0;
  ProvenanceEventField field = ProvenanceEventField::Unlisted;
};

constexpr uint64_t kNameHash = 0xcfeb88270026ae8b;

constexpr unsigned slot_of(uint64_t word) { return static_cast<unsigned>((word * kNameHash) >> 59); }

constexpr std::array<FieldSlot, 32> kFieldSlots = [] {
  using F = ProvenanceEventField;
  constexpr std::pair<std::string_view, F> kNames[] = {
      {"ev", F::Ev},     {"node", F::Node},         {"ts", F::Ts},
      {"src", F::Src},   {"chars", F::Chars},       {"changes", F::Changes},
      {"new", F::New},   {"from", F::From},         {"to", F::To},
      {"at", F::At},     {"moved", F::Moved},       {"insert", F::Insert},
      {"id", F::Id},     {"bodyFrom", F::BodyFrom}, {"insertAt", F::InsertAt},
      {"runs", F::Runs}, {"len", F::Len},           {"tag", F::Tag},
  };
  std::array<FieldSlot, 32> slots{};
  for (const auto& [name, field] : kNames) {
    FieldSlot& slot = slots[slot_of(name_word(name))];
    if (slot.field != F::Unlisted) throw "two names share a slot";
    slot = {name_word(name), name.size(), field};
  }
  return slots;
}();

// The field of a name of `size` bytes (one to eight) given as its word. A name holding a NUL byte
// may share its word with a shorter name: the size tells them apart.
ProvenanceEventField field_of_word(uint64_t word, size_t size) {
  const FieldSlot& slot = kFieldSlots[slot_of(word)];
  return slot.word == word && slot.size == size ? slot.field : ProvenanceEventField::Unlisted;
}

// Eight ASCII digits minus '0' (first digit in the lowest byte) as their value.
uint64_t eight_digits(uint64_t digits) {
  constexpr uint64_t kMask = 0x000000FF000000FF;
  constexpr uint64_t kMul1 = 100 + (uint64_t{1000000} << 32);
  constexpr uint64_t kMul2 = 1 + (uint64_t{10000} << 32);
  digits = digits * 10 + (digits >> 8);
  return (((digits & kMask) * kMul1) + (((digits >> 16) & kMask) * kMul2)) >> 32;
}

constexpr uint64_t kPowersOfTen[8] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};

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
      : begin_(reinterpret_cast<const unsigned char*>(line.data())), p_(begin_), end_(p_ + line.size()) {}

  void skip_ws() {
    while (p_ < end_ && is_white_space(*p_)) ++p_;
  }
  // The same, for where white space is rare: one test when the next byte is printable.
  [[gnu::always_inline]] void skip_rare_ws() {
    if (p_ < end_ && *p_ <= ' ') skip_ws();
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
      p_ = count ? base::counted_string_run_end(p_, end_, out.utf16_units) : base::string_run_end(p_, end_);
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
    if (uint64_t value; kWordPaths && static_cast<unsigned char>(*p_ - '1') <= 8 && read_short_integer(value)) {
      integer = value;
      return true;
    }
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
      ProvenanceEventField field;
      if (!read_name(field)) return false;
      if (peek() != ':') {
        skip_ws();
        if (peek() != ':') return false;
      }
      ++p_;
      skip_rare_ws();
      if (!member(field)) return false;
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

  // A value in integer form into `out`; any other value (read whole) leaves it unset.
  [[gnu::always_inline]] bool read_integer_member(std::optional<uint64_t>& out) {
    out.reset();
    if (peek() >= '0' && peek() <= '9') return read_number(out);
    return skip_value();
  }

  // The same into `value`, `set` telling whether it was in integer form.
  [[gnu::always_inline]] bool read_integer_value(uint64_t& value, bool& set) {
    std::optional<uint64_t> integer;
    if (!read_integer_member(integer)) return false;
    set = integer.has_value();
    if (set) value = *integer;
    return true;
  }

  // A value in text form into `out`; any other value (read whole) leaves it unset.
  [[gnu::always_inline]] bool read_text_member(std::optional<JournalText>& out) {
    out.reset();
    if (peek() != '"') return skip_value();
    // Most texts hold no escape: a view up to the first byte that ends the fast scan.
    if (const unsigned char* stop = base::string_run_end(p_ + 1, end_); stop < end_ && *stop == '"') {
      out.emplace(std::string_view(reinterpret_cast<const char*>(p_ + 1), static_cast<size_t>(stop - p_ - 1)));
      p_ = stop + 1;
      return true;
    }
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
  [[gnu::always_inline]] bool read_insert_length(uint64_t& out) {
    out = 0;
    if (peek() != '"') return skip_value();
    if (read_plain_text_length(out)) return true;
    RawString s;
    if (!read_string(s, true)) return false;
    out = s.utf16_units;
    return true;
  }

  // Reads an edit in the form the journal writer gives it, {"from":N,"insert":"T","to":N} with T
  // a text without escapes, into `change`. False (the scanner unmoved) for anything else, which
  // read_object then reads.
  bool read_written_change(TextChange& change) {
    const unsigned char* const start = p_;
    if (!kWordPaths || depth_ >= kMaxDepth || end_ - p_ < 8 || load_word(p_) != name_word("{\"from\":")) return false;
    p_ += 8;
    if (!read_plain_integer(change.from) || end_ - p_ < 11 || load_word(p_) != name_word(",\"insert") || p_[8] != '"' ||
        p_[9] != ':' || p_[10] != '"') {
      p_ = start;
      return false;
    }
    p_ += 10;
    // The six bytes of ',"to":', from the word of the eight bytes that end with them.
    if (!read_plain_text_length(change.insert_length) || end_ - p_ < 6 ||
        (load_word(p_ - 2) >> 16) != name_word(",\"to\":")) {
      p_ = start;
      return false;
    }
    p_ += 6;
    if (!read_plain_integer(change.to) || p_ == end_ || *p_ != '}') {
      p_ = start;
      return false;
    }
    ++p_;
    return true;
  }

 private:
  // An integer in integer form of at most fifteen digits into `value`, the scanner after it. False
  // (the scanner perhaps moved) for anything else; "0" is read alone, whatever follows it.
  [[gnu::always_inline]] bool read_plain_integer(uint64_t& value) {
    if (p_ == end_) return false;
    if (*p_ == '0') {
      value = 0;
      ++p_;
      return true;
    }
    return static_cast<unsigned char>(*p_ - '1') <= 8 && read_short_integer(value);
  }

  // The UTF-16 length of a text without escapes (the scanner at its opening quote) into `units`,
  // the scanner after it. False (the scanner unmoved) for a text with escapes or a syntax error.
  [[gnu::always_inline]] bool read_plain_text_length(uint64_t& units) {
    uint64_t counted = 0;
    const unsigned char* const stop = base::counted_string_run_end(p_ + 1, end_, counted);
    if (stop == end_ || *stop != '"') return false;
    units = counted;
    p_ = stop + 1;
    return true;
  }

  // Reads a member name (the scanner at its opening quote) into its field.
  [[gnu::always_inline]] bool read_name(ProvenanceEventField& field) {
#if defined(__SSE2__)
    // A name without escapes whose closing quote is among the next sixteen bytes: its field from
    // its word.
    if (kWordPaths && end_ - p_ > 16) {
      if (const unsigned mask = base::string_stops(p_ + 1); mask != 0) {
        const unsigned size = static_cast<unsigned>(__builtin_ctz(mask));
        if (p_[1 + size] == '"') {
          field = size - 1 < 8 ? field_of_word(load_word(p_ + 1) & (~uint64_t{0} >> (64 - 8 * size)), size)
                               : ProvenanceEventField::Unlisted;
          p_ += size + 2;
          return true;
        }
      }
    }
#endif
    // Near the end of the line: a short name's word from the eight bytes that end with it.
    if (kWordPaths) {
      const unsigned char* stop = p_ + 1;
      while (stop < end_ && !base::kStringStop[*stop]) ++stop;
      const size_t size = static_cast<size_t>(stop - p_ - 1);
      if (stop < end_ && *stop == '"' && size - 1 < 8 && stop - begin_ >= 8) {
        field = field_of_word(load_word(stop - 8) >> (64 - 8 * size), size);
        p_ = stop + 1;
        return true;
      }
    }
    RawString name;
    if (!read_string(name, false)) return false;
    if (!name.escaped) {
      field = provenance_event_field(name.raw);
      return true;
    }
    std::string unescaped;
    if (!unescape(name.raw, unescaped)) return false;
    field = provenance_event_field(unescaped);
    return true;
  }

  // A number of one to fifteen digits, the first not '0', with no fraction or exponent after
  // them, read eight bytes at a time into `integer`. False (the scanner unmoved) for any other
  // number, and for one near the end of a line shorter than eight bytes.
  [[gnu::always_inline]] bool read_short_integer(uint64_t& integer) {
    const unsigned char* p = p_;
    uint64_t value = 0;
    for (;;) {
      uint64_t word;
      if (end_ - p >= 8) {
        word = load_word(p);
      } else if (p == end_) {
        break;  // eight digits end the line
      } else if (p - begin_ >= 8 - (end_ - p)) {
        // Near the end of the line: the last eight bytes of the line, shifted down so that `p`'s
        // byte comes first; the zeros shifted in are no digits.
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

  const unsigned char* const begin_;
  const unsigned char* p_;
  const unsigned char* const end_;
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
    if (TextChange change; s.read_written_change(change)) {
      changes.value.push_back(change);
      return true;
    }
    TextChange change;
    bool from = false, to = false;
    bool ok = s.read_object([&](ProvenanceEventField field) __attribute__((always_inline)) {
      switch (field) {
        case ProvenanceEventField::From:
          return s.read_integer_value(change.from, from);
        case ProvenanceEventField::To:
          return s.read_integer_value(change.to, to);
        case ProvenanceEventField::Insert:
          return s.read_insert_length(change.insert_length);
        default:
          return s.skip_value();
      }
    });
    if (!ok) return false;
    if (from && to) {
      changes.value.push_back(change);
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
  if (name.empty() || name.size() > 8) return ProvenanceEventField::Unlisted;
  uint64_t word = 0;
  for (size_t i = 0; i < name.size(); ++i) word |= uint64_t{static_cast<unsigned char>(name[i])} << (8 * i);
  return field_of_word(word, name.size());
}

bool decode_journal_line(std::string_view line, ProvenanceEvent& out) {
  Scanner s(line);
  s.skip_ws();
  if (s.peek() != '{') return false;
  reset_event(out);
  bool ok = s.read_object([&](ProvenanceEventField field) __attribute__((always_inline)) {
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
