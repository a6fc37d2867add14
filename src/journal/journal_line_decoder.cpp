#include "journal/journal_line_decoder.h"

#include <array>
#include <cstdint>
#include <utility>

#include "base/byte_scan.h"
#include "base/json_view_scan.h"
#include "base/utf.h"

namespace scrivlane::journal {

namespace {

// Arrays and objects nest at most this deep; the event object is the first level.
constexpr int kMaxDepth = 127;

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

// The journal's reading over base's one-pass reader: every number of the grammar is taken, names
// are matched to their fields as they are read, and the written forms of the commonest values
// have fast paths of their own.
class Scanner : public base::JsonViewScanner<kMaxDepth> {
 public:
  explicit Scanner(std::string_view line) : JsonViewScanner(line) {}

  // Reads a number (the scanner at '-' or a digit). `integer` is set when it is in integer form:
  // digits only, at most 18446744073709551615.
  [[gnu::always_inline]] bool read_number(std::optional<uint64_t>& integer) {
    base::JsonNumber number;
    if (!JsonViewScanner::read_number(number)) return false;
    if (number.is_u64()) {
      integer = number.magnitude;
    } else {
      integer.reset();
    }
    return true;
  }

  // Reads and discards one value of any kind.
  bool skip_value() {
    return JsonViewScanner::skip_value([](const base::JsonNumber&) { return true; });
  }

  // Reads an object (the scanner at '{'), calling `member(field)` with the scanner at each
  // member's value; `member` must read that value whole.
  template <class Member>
  bool read_object(Member&& member) {
    return JsonViewScanner::read_object<ProvenanceEventField>(
        [this](ProvenanceEventField & field) __attribute__((always_inline)) { return read_name(field); }, member);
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
    base::JsonRawString s;
    if (!read_string(s, false)) return false;
    if (!s.escaped) {
      out.emplace(s.raw);
      return true;
    }
    out.emplace(base::json_string_text(s));
    return true;
  }

  // The UTF-16 length of a string value; 0 for any other value (read whole).
  [[gnu::always_inline]] bool read_insert_length(uint64_t& out) {
    out = 0;
    if (peek() != '"') return skip_value();
    if (read_plain_text_length(out)) return true;
    base::JsonRawString s;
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
    base::JsonRawString name;
    if (!read_string(name, false)) return false;
    if (!name.escaped) {
      field = provenance_event_field(name.raw);
      return true;
    }
    field = provenance_event_field(base::json_string_text(name));
    return true;
  }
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
