// Replaying a journal into an authorship class for every UTF-16 code unit of every section body.
//
// The replay is fed one journal line at a time, in file order, and keeps everything it knows in a
// `ReplayState`: after any line the state is complete, so a journal that grew is brought up to
// date by feeding only its new lines to the saved state. It keeps no text, only one class byte per
// code unit, and trusts the offsets the events carry; a position the journal never explained holds
// `SourceClass::Unknown`. The replay never fails: each line is applied, counted as bad, counted as
// a skipped event, or ignored.
//
// A journal comes with the document folder and may come from anywhere, so the codes one state
// holds over all its vectors are bounded (`ReplayState::code_limit`): an event that would grow
// them past the bound is counted bad and changes no vector.
//
// No lock is taken: callers serialise all replays of one state.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "journal/class_vector.h"
#include "journal/journal_line_decoder.h"
#include "journal/vector_lookup_memo.h"

namespace scrivlane::journal {

enum class SourceClass : uint8_t {
  TypedSelf = 0,
  MovedSelf = 1,
  DictatedSelf = 2,
  PastedAi = 3,
  PastedHuman = 4,
  PastedReference = 5,
  PastedExternal = 6,
  Unknown = 7,
};

inline constexpr int kSourceClassCount = 8;

// Offsets and lengths that position or size a vector are at most this many code units.
inline constexpr uint64_t kOffsetLimit = 67108864;
// The codes one state holds over all its vectors, unless a test sets another bound.
inline constexpr uint64_t kDefaultCodeLimit = 268435456;

// Hash for ids that also accepts string views.
struct NodeIdHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
// The vectors by node id. Nothing depends on their order: the report walks the document's nodes.
using ClassVectors = std::unordered_map<std::string, ClassVector, NodeIdHash, std::equal_to<>>;

struct ReplayState {
  // Smallest and largest "ts" of the events that carry "ev" and "node".
  std::optional<uint64_t> first_ts;
  std::optional<uint64_t> last_ts;
  ClassVectors vectors;
  // Lines replayed (blank lines are not counted).
  uint64_t lines = 0;
  // Lines that gave no event, events without "ev" or "node", events the rules refuse or apply
  // only in part, and events refused by the code bound.
  uint64_t bad_lines = 0;
  // Events of known kinds that cannot be applied in the form given.
  uint64_t skipped_events = 0;
  // The bound on the codes of all vectors together, and the codes they hold now.
  uint64_t code_limit = kDefaultCodeLimit;
  uint64_t codes_held = 0;
  // Recent lookups of `vectors` by the replay (vector_lookup_memo.h): code that erases from
  // `vectors` or replaces it between replays clears it first.
  VectorLookupMemo lookups;
};

// The code of a journal class name ("typed-self" … "pasted-external"); 7 for any other text and
// for none.
uint8_t source_class_code(std::optional<std::string_view> name);
// The report name of a code ("typedSelf" … "unknown"); codes above 7 read as "unknown".
std::string_view source_class_report_name(uint8_t code);

// The node's vector, first inserting an empty one under a copy of the id when it has none.
ClassVector& node_class_vector(ClassVectors& vectors, std::string_view node);

// n copies of `code`.
ClassVector reset_class_vector(uint8_t code, uint64_t n);

// The codes of [from, to); the range must lie inside the vector.
ClassVector copy_class_range(const ClassVector& vector, uint64_t from, uint64_t to);

// The class of the units a change inserts: a fixed code, or (corrections) the code the vector
// holds at the change's start when it replaces something, else 7.
struct InsertedClass {
  static InsertedClass fixed(uint8_t code) { return {false, code}; }
  static InsertedClass first_replaced() { return {true, 7}; }
  bool first_replaced_rule = false;
  uint8_t code = 7;
};

// Applies `changes` (each from <= to) from the largest "from" down, equal starts in event order:
// each extends the vector with 7 up to its "to", then replaces [from, to) by insert_length codes.
void splice_changes(ClassVector& vector, const std::vector<TextChange>& changes, InsertedClass inserted);

// The codes of all units a paste inserts, run after run, read without spelling them out (a few
// bytes of runs may stand for many units): `fill` writes the codes of units [first, first + n).
class RunCodeSource {
 public:
  explicit RunCodeSource(const std::vector<SourceRun>& runs);
  uint64_t size() const { return ends_.empty() ? 0 : ends_.back(); }
  void fill(uint64_t first, uint64_t n, uint8_t* out) const;
  // All the codes, in order.
  ClassVector codes() const;

 private:
  std::vector<uint64_t> ends_;  // the unit after each run
  std::vector<uint8_t> classes_;
};

// What a paste's runs give: none (no "runs"), a mismatch (unusable, or their lengths do not add
// up to the units the changes insert; the sum of run lengths stops at 2^64-1), or the codes of
// all inserted units in order.
struct RunsMismatch {};
using RunCodes = std::variant<std::monostate, RunsMismatch, RunCodeSource>;
RunCodes build_run_codes(const CheckedMember<std::vector<SourceRun>>& runs, const std::vector<TextChange>& changes);

// Applies `changes` with the inserted units taking the codes of `codes`, cut into one slice per
// change in event order and applied from the largest "from" down.
void apply_paste_runs(ClassVector& vector, const std::vector<TextChange>& changes, const RunCodeSource& codes);

// The rules of "reclass", "merge" and "split-by-edit"; each counts its own failures.
void apply_reclass(ReplayState& state, const ProvenanceEvent& event);
void apply_merge(ReplayState& state, const ProvenanceEvent& event);
void apply_split_by_edit(ReplayState& state, const ProvenanceEvent& event);

// Replays one journal line (without its line terminator; valid UTF-8: the caller counts a line
// that is not as one line and one bad line itself).
void replay_provenance(ReplayState& state, std::string_view line);

// Replays an event already decoded from a line that was not blank (`lines` already counted).
void replay_event(ReplayState& state, const ProvenanceEvent& event);

// True when the line holds nothing but Unicode white space.
bool is_blank_journal_line(std::string_view line);

}  // namespace scrivlane::journal
