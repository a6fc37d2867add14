// One journal line read into the members that the provenance replay and the writing diary use.
//
// Decoding is tolerant: a member that is missing, or whose JSON value is of another type than the
// one expected, is left unset, so a line written by an older or newer page still decodes. Only a
// line that is not one well-formed JSON object (white space around it allowed, nested at most
// 127 levels deep counting the event object as the first) gives no event.
//
// The decoder reads the line once, without building a JSON tree. Texts without escapes stay
// views into the line; only a text with escapes is copied. The inserted texts of "changes" are
// never kept: only their lengths in UTF-16 code units are counted. An event therefore refers to
// the line it was decoded from and is valid only as long as that line's bytes are.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace scrivlane::journal {

// A text member: a view into the line, or the unescaped copy of a text that held escapes.
class JournalText {
 public:
  JournalText() = default;
  explicit JournalText(std::string_view in_line) : text_(in_line) {}
  explicit JournalText(std::string unescaped) : text_(std::move(unescaped)) {}

  std::string_view view() const {
    if (const auto* v = std::get_if<std::string_view>(&text_)) return *v;
    return std::get<std::string>(text_);
  }
  // True when the text is a view into the line (it held no escape).
  bool in_line() const { return std::holds_alternative<std::string_view>(text_); }

  friend bool operator==(const JournalText& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const JournalText& a, const JournalText& b) { return a.view() == b.view(); }

 private:
  std::variant<std::string_view, std::string> text_;
};

// One edit of a body: the range [from, to) of the body before the event replaced by a text of
// `insert_length` UTF-16 code units (0 when "insert" is missing or no string).
struct TextChange {
  uint64_t from = 0;
  uint64_t to = 0;
  uint64_t insert_length = 0;
  friend bool operator==(const TextChange&, const TextChange&) = default;
};

// One element of "new": an object (a section entry with its optional members), a string (a text
// entry, carrying nothing) or any other value.
struct NewSection {
  enum class Shape : uint8_t { Section, Text, Other };
  Shape shape = Shape::Other;
  std::optional<JournalText> id;
  std::optional<uint64_t> from;
  std::optional<uint64_t> body_from;
  std::optional<uint64_t> to;
};

struct MoveSpan {
  uint64_t from = 0;
  uint64_t to = 0;
  uint64_t insert_at = 0;
  friend bool operator==(const MoveSpan&, const MoveSpan&) = default;
};

struct SourceRun {
  uint64_t len = 0;
  JournalText tag;
};

// "changes", "moved" and "runs" are missing, present but unusable, or usable.
enum class MemberState : uint8_t { Absent, Unusable, Usable };

template <class T>
struct CheckedMember {
  MemberState state = MemberState::Absent;
  // Meaningful only when usable.
  T value{};
  bool usable() const { return state == MemberState::Usable; }
};

struct ProvenanceEvent {
  std::optional<JournalText> ev;
  std::optional<JournalText> node;
  std::optional<uint64_t> ts;
  std::optional<JournalText> src;
  std::optional<uint64_t> chars;
  CheckedMember<std::vector<TextChange>> changes;
  // "new": unset when missing or not an array.
  std::optional<std::vector<NewSection>> new_sections;
  // "from": an integer sets from_offset, a text from_id; at most one is set.
  std::optional<uint64_t> from_offset;
  std::optional<JournalText> from_id;
  std::optional<uint64_t> to;
  std::optional<uint64_t> at;
  CheckedMember<MoveSpan> moved;
  CheckedMember<std::vector<SourceRun>> runs;
};

// The eighteen member names the decoder knows, at any level; anything else is Unlisted.
enum class ProvenanceEventField : uint8_t {
  Ev,
  Node,
  Ts,
  Src,
  Chars,
  Changes,
  New,
  From,
  To,
  At,
  Moved,
  Insert,
  Id,
  BodyFrom,
  InsertAt,
  Runs,
  Len,
  Tag,
  Unlisted,
};

// The field of an unescaped member name, matched byte for byte.
ProvenanceEventField provenance_event_field(std::string_view name);

// Decodes one journal line (its bytes without the line terminator; valid UTF-8) into `out`,
// reusing its storage. False when the line gives no event (then `out` holds no meaning). Keeps no
// state between calls and reports no error of its own.
bool decode_journal_line(std::string_view line, ProvenanceEvent& out);

// The same, as a value: the event, or none.
std::optional<ProvenanceEvent> decode_journal_line(std::string_view line);

}  // namespace scrivlane::journal
