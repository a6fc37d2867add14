/*
 * Turns journal events into edits on per-node vectors of class codes. A line enters at
 * replay_provenance, is counted and decoded, and replay_event hands it to the rule for its event
 * name; names without a rule of their own go to apply_change_rule. The rules share one
 * ReplayState. A rule that can add codes first checks the growth against the code bound, then
 * edits the vector, then settles codes_held through account, on which the next event's bound check
 * relies. Some lookups go through a memo of pointers into the map, so erasing a vector must also
 * clear the memo.
 */
#include "journal/provenance_replay.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>
#include <utility>

#include "base/utf.h"

namespace scrivlane::journal {

namespace {

// Indexed by SourceClass value: source_class_code returns the position of the match as the code,
// so the order here must follow the enum.
constexpr std::array<std::string_view, kSourceClassCount> kJournalNames = {
    "typed-self", "moved-self", "dictated-self", "pasted-ai", "pasted-human", "pasted-reference", "pasted-external", "",
};
constexpr std::array<std::string_view, kSourceClassCount> kReportNames = {
    "typedSelf", "movedSelf", "dictatedSelf", "pastedAi", "pastedHuman", "pastedReference", "pastedExternal", "unknown",
};

// The test is written as a subtraction because a + b itself could wrap before it was compared.
uint64_t add_saturating(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// Calls `apply(i)` for each change in the order changes are applied in: the largest "from"
// first, equal starts in event order. A few changes are ordered on the stack.
template <class Apply>
void in_application_order(const std::vector<TextChange>& changes, Apply&& apply) {
  // Working from the highest start down means a splice never shifts the offsets of the changes
  // still to come.
  constexpr size_t kOnStack = 16;
  if (changes.size() == 1) {
    apply(size_t{0});
  } else if (changes.size() <= kOnStack) {
    std::array<size_t, kOnStack> order;
    for (size_t i = 0; i < changes.size(); ++i) {
      // Insertion behind every change whose "from" is at least as large keeps equal starts in order.
      size_t at = i;
      // Starts 5, 9, 5 give the order 1, 0, 2: change 1 moves ahead of change 0, while change 2
      // stops behind change 0 because 5 is not less than 5.
      for (; at > 0 && changes[order[at - 1]].from < changes[i].from; --at) order[at] = order[at - 1];
      order[at] = i;
    }
    for (size_t i = 0; i < changes.size(); ++i) apply(order[i]);
  } else {
    std::vector<size_t> order(changes.size());
    std::iota(order.begin(), order.end(), size_t{0});
    // The sort has to be stable, or two changes with the same start could swap places and their
    // inserted units with them.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return changes[a].from > changes[b].from; });
    for (size_t i : order) apply(i);
  }
}

void extend_to(ClassVector& v, uint64_t n) { v.extend_to(n, static_cast<uint8_t>(SourceClass::Unknown)); }

// The largest length a vector of `length` reaches while `changes` are spliced into it, saturated.
uint64_t peak_length_of_splice(uint64_t length, const std::vector<TextChange>& changes) {
  // Measures the peak and not the final length, since a vector can grow and shrink again within
  // one event. With length 10 and a change [2, 50) that inserts nothing, the vector is extended to
  // 50 and ends at 2, so the peak is 50. Needs from <= to for each change, which changes_usable
  // has checked by then; otherwise c.to - c.from would wrap.
  uint64_t peak = length;
  auto step = [&](const TextChange& c) {
    if (c.to > length) length = c.to;
    peak = std::max(peak, length);
    // The insert length has had no range check at this point, so the sum saturates; a wrapped sum
    // would look small and pass the bound.
    length = add_saturating(length - (c.to - c.from), c.insert_length);
    peak = std::max(peak, length);
  };
  in_application_order(changes, [&](size_t i) { step(changes[i]); });
  return peak;
}

// Bounds the offsets but not insert_length, which is held in check later by the peak length and
// the code bound.
bool changes_usable(const ProvenanceEvent& e) {
  if (!e.changes.usable()) return false;
  return std::ranges::all_of(e.changes.value,
                             [](const TextChange& c) { return c.from <= c.to && c.to <= kOffsetLimit; });
}

// True when growing the codes held from `old_length` to `new_length` in one vector stays within
// the state's bound.
bool within_code_limit(const ReplayState& state, uint64_t old_length, uint64_t new_length) {
  // A vector that shrinks or keeps its length passes even when the state is already over its
  // bound.
  if (new_length <= old_length) return true;
  const uint64_t growth = new_length - old_length;
  // The first comparison keeps the subtraction from wrapping. With a limit of 100 and 90 codes
  // held, growth by 10 passes and growth by 11 is refused.
  return state.codes_held <= state.code_limit && growth <= state.code_limit - state.codes_held;
}

// Call it once per resized vector, with the length from before the edit; a missed call leaves
// codes_held wrong for the rest of the replay.
void account(ReplayState& state, uint64_t before, uint64_t after) {
  state.codes_held = state.codes_held - before + after;
}

// How an event whose changes cannot be used is counted: as a bad line, as a skipped event, or not
// at all.
enum class ChangeOutcome { Bad, Skipped, Nothing };

ChangeOutcome unusable_outcome(std::string_view ev) {
  static constexpr std::array<std::string_view, 7> kBad = {"input", "paste", "distill", "delete",
                                                           "undo",  "redo",  "move"};
  static constexpr std::array<std::string_view, 6> kSkipped = {
      "correct", "verb", "reload", "structural-undo", "structural-redo", "material-follow-merge"};
  if (std::ranges::find(kBad, ev) != kBad.end()) return ChangeOutcome::Bad;
  if (std::ranges::find(kSkipped, ev) != kSkipped.end()) return ChangeOutcome::Skipped;
  // An event name in neither list is passed over without a count. The same name with usable
  // changes is still spliced, by the last branch of apply_change_rule.
  return ChangeOutcome::Nothing;
}

ClassVector& state_vector(ReplayState& state, std::string_view node);

// Fits the vector to the length the load reports. An equal length keeps the codes, and a
// difference of one adds or drops a single code at the end. With 10 codes held, a load of 11 keeps
// all 10 and appends one Unknown, while a load of 12 resets the whole vector to 12 Unknown.
void apply_load(ReplayState& state, const ProvenanceEvent& e) {
  ClassVector& v = state_vector(state, e.node->view());
  if (!e.chars || *e.chars > kOffsetLimit) {
    ++state.bad_lines;
    return;
  }
  const uint64_t n = *e.chars;
  const uint64_t l = v.size();
  if (!within_code_limit(state, l, n)) {
    ++state.bad_lines;
    return;
  }
  if (n == l + 1) {
    v.push_back(static_cast<uint8_t>(SourceClass::Unknown));
  } else if (n + 1 == l) {
    // The condition adds to n and does not subtract from l, which would wrap for an empty vector.
    v.pop_back();
  } else if (n != l) {
    v.assign(n, static_cast<uint8_t>(SourceClass::Unknown));
  }
  account(state, l, v.size());
}

// Gives the whole body one class, whatever it held before. The source is checked first, so an
// event lacking both source and length counts as skipped, not bad.
void apply_capture(ReplayState& state, const ProvenanceEvent& e) {
  ClassVector& v = state_vector(state, e.node->view());
  if (!e.src) {
    ++state.skipped_events;
    return;
  }
  if (!e.chars || *e.chars > kOffsetLimit) {
    ++state.bad_lines;
    return;
  }
  const uint64_t l = v.size();
  if (!within_code_limit(state, l, *e.chars)) {
    ++state.bad_lines;
    return;
  }
  v.assign(*e.chars, source_class_code(e.src->view()));
  account(state, l, v.size());
}

// Runs, when they fit the changes, decide the class unit by unit; otherwise the event's own source
// covers the whole paste.
void apply_paste(ClassVector& v, const ProvenanceEvent& e, ReplayState& state) {
  const uint8_t c = source_class_code(e.src ? std::optional(e.src->view()) : std::nullopt);
  RunCodes codes = build_run_codes(e.runs, e.changes.value);
  if (std::holds_alternative<std::monostate>(codes)) {
    splice_changes(v, e.changes.value, InsertedClass::fixed(c));
  } else if (std::holds_alternative<RunsMismatch>(codes)) {
    // The line counts as bad, yet the paste is still spliced in, so that the vector's length keeps
    // up with the text.
    ++state.bad_lines;
    splice_changes(v, e.changes.value, InsertedClass::fixed(c));
  } else {
    apply_paste_runs(v, e.changes.value, std::get<RunCodeSource>(codes));
  }
}

// Splices first with Unknown, then writes the moved codes over the units at insert_at. Take codes
// 0 0 3 3 1, a span [2, 4) with insert_at 3, and changes that delete [2, 4) and insert two units
// at 5. The splice gives 0 0 1 7 7, and the overwrite gives 0 0 1 3 3.
void apply_move(ClassVector& v, const ProvenanceEvent& e, ReplayState& state) {
  const auto unknown = InsertedClass::fixed(static_cast<uint8_t>(SourceClass::Unknown));
  if (e.moved.state == MemberState::Absent) {
    splice_changes(v, e.changes.value, unknown);
    return;
  }
  if (e.moved.state == MemberState::Unusable) {
    splice_changes(v, e.changes.value, unknown);
    ++state.bad_lines;
    return;
  }
  const MoveSpan& span = e.moved.value;
  std::optional<ClassVector> copy;
  // The span is measured in the vector before the splice, so it is checked and copied here;
  // afterwards those codes may be gone or shifted.
  if (span.from <= span.to && span.to <= kOffsetLimit && span.insert_at <= kOffsetLimit && span.to <= v.size()) {
    copy = copy_class_range(v, span.from, span.to);
  }
  splice_changes(v, e.changes.value, unknown);
  // insert_at counts in the vector after the splice. Both terms are at most kOffsetLimit once a
  // copy exists, so the sum cannot wrap. On failure the splice stays and the inserted units remain
  // Unknown.
  if (!copy || span.insert_at + copy->size() > v.size()) {
    ++state.bad_lines;
    return;
  }
  v.overwrite(span.insert_at, *copy);
}

void apply_change_rule(ReplayState& state, const ProvenanceEvent& e) {
  ClassVector& v = state_vector(state, e.node->view());
  const std::string_view ev = e.ev->view();
  if (!changes_usable(e)) {
    switch (unusable_outcome(ev)) {
      case ChangeOutcome::Bad:
        ++state.bad_lines;
        break;
      case ChangeOutcome::Skipped:
        ++state.skipped_events;
        break;
      case ChangeOutcome::Nothing:
        break;
    }
    return;
  }
  const uint64_t before = v.size();
  // Checked before any splice, so a refused event leaves the codes as they were.
  if (!within_code_limit(state, before, peak_length_of_splice(before, e.changes.value))) {
    ++state.bad_lines;
    return;
  }
  if (ev == "input" || ev == "distill") {
    splice_changes(v, e.changes.value,
                   InsertedClass::fixed(source_class_code(e.src ? std::optional(e.src->view()) : std::nullopt)));
  } else if (ev == "paste") {
    apply_paste(v, e, state);
  } else if (ev == "correct") {
    splice_changes(v, e.changes.value, InsertedClass::first_replaced());
  } else if (ev == "move") {
    apply_move(v, e, state);
  } else {
    // Covers delete, undo, redo and all names not handled above: whatever they insert has no known
    // class.
    splice_changes(v, e.changes.value, InsertedClass::fixed(static_cast<uint8_t>(SourceClass::Unknown)));
  }
  account(state, before, v.size());
}

}  // namespace

uint8_t source_class_code(std::optional<std::string_view> name) {
  if (!name) return static_cast<uint8_t>(SourceClass::Unknown);
  // Stops one short of the end, so the slot of Unknown is never matched by name.
  for (size_t i = 0; i + 1 < kJournalNames.size(); ++i) {
    if (*name == kJournalNames[i]) return static_cast<uint8_t>(i);
  }
  return static_cast<uint8_t>(SourceClass::Unknown);
}

std::string_view source_class_report_name(uint8_t code) { return kReportNames[std::min<size_t>(code, 7)]; }

ClassVector& node_class_vector(ClassVectors& vectors, std::string_view node) {
  auto it = vectors.find(node);
  // The string is built only when the id is new. References to the mapped vectors survive later
  // insertions, because unordered_map does not move its elements when it rehashes.
  if (it == vectors.end()) it = vectors.emplace(std::string(node), ClassVector{}).first;
  return it->second;
}

namespace {

// node_class_vector through the state's memo.
ClassVector& state_vector(ReplayState& state, std::string_view node) {
  if (ClassVector* hit = state.lookups.find(node)) return *hit;
  ClassVector& v = node_class_vector(state.vectors, node);
  // The remembered pointer holds until the entry is erased, which is why apply_merge clears the
  // memo.
  state.lookups.remember(node, &v);
  return v;
}

}  // namespace

ClassVector reset_class_vector(uint8_t code, uint64_t n) { return ClassVector(n, code); }

ClassVector copy_class_range(const ClassVector& vector, uint64_t from, uint64_t to) {
  return vector.copy_range(from, to);
}

void splice_changes(ClassVector& vector, const std::vector<TextChange>& changes, InsertedClass inserted) {
  auto apply = [&](const TextChange& c) {
    // Must come first: it brings [from, to) inside the vector for both the read of vector[c.from]
    // and the replace.
    extend_to(vector, c.to);
    uint8_t code = inserted.code;
    if (inserted.first_replaced_rule) {
      // Read before the replace, which removes that code. A correction of [4, 6) that inserts 5
      // units where position 4 holds code 3 writes five 3s; with from equal to to, nothing is
      // replaced and the units become Unknown.
      code = c.from < c.to ? vector[c.from] : static_cast<uint8_t>(SourceClass::Unknown);
    }
    vector.replace(c.from, c.to, c.insert_length,
                   [code](uint64_t, uint64_t count, uint8_t* out) { std::memset(out, code, count); });
  };
  in_application_order(changes, [&](size_t i) { apply(changes[i]); });
}

RunCodeSource::RunCodeSource(const std::vector<SourceRun>& runs) {
  ends_.reserve(runs.size());
  classes_.reserve(runs.size());
  uint64_t end = 0;
  for (const SourceRun& run : runs) {
    // Saturating keeps ends_ from ever decreasing, as the binary search in fill requires. Runs of
    // 3, 0 and 2 units give ends 3, 3, 5.
    end = add_saturating(end, run.len);
    ends_.push_back(end);
    classes_.push_back(source_class_code(run.tag.view()));
  }
}

// Units beyond the last run are left unwritten, so callers must stay within size(). With ends 3, 5
// and classes 0, 3, asking for 3 units from unit 2 writes 0 3 3.
void RunCodeSource::fill(uint64_t first, uint64_t n, uint8_t* out) const {
  // The run holding unit `first`: the first whose end lies beyond it.
  size_t run = static_cast<size_t>(std::ranges::upper_bound(ends_, first) - ends_.begin());
  uint64_t at = first;
  while (n > 0 && run < ends_.size()) {
    // A run of length zero gives take 0 here and is stepped over.
    const uint64_t take = std::min(n, ends_[run] - at);
    out = std::fill_n(out, take, classes_[run]);
    n -= take;
    at += take;
    ++run;
  }
}

ClassVector RunCodeSource::codes() const {
  ClassVector out;
  out.replace(0, 0, size(), [this](uint64_t first, uint64_t count, uint8_t* into) { fill(first, count, into); });
  return out;
}

RunCodes build_run_codes(const CheckedMember<std::vector<SourceRun>>& runs, const std::vector<TextChange>& changes) {
  if (runs.state == MemberState::Absent) return std::monostate{};
  if (runs.state == MemberState::Unusable) return RunsMismatch{};
  uint64_t inserted = 0;
  for (const TextChange& c : changes) inserted = add_saturating(inserted, c.insert_length);
  RunCodeSource source(runs.value);
  // Guards apply_paste_runs: with equal totals, the slices cut there use up the runs exactly.
  if (source.size() != inserted) return RunsMismatch{};
  return source;
}

void apply_paste_runs(ClassVector& vector, const std::vector<TextChange>& changes, const RunCodeSource& codes) {
  // Slice i starts where the units of the changes before it (in event order) end.
  std::vector<uint64_t> starts(changes.size());
  uint64_t unit = 0;
  for (size_t i = 0; i < changes.size(); ++i) {
    // Slices follow event order although the changes are applied from the back. Inserts of 2 units
    // at offset 1 and 3 units at offset 8 start at units 0 and 2; the one at offset 8 is applied
    // first and still reads units 2 to 4.
    starts[i] = unit;
    unit += changes[i].insert_length;
  }
  in_application_order(changes, [&](size_t i) {
    const TextChange& c = changes[i];
    extend_to(vector, c.to);
    const uint64_t start = starts[i];
    vector.replace(c.from, c.to, c.insert_length,
                   [&](uint64_t first, uint64_t count, uint8_t* out) { codes.fill(start + first, count, out); });
  });
}

void apply_reclass(ReplayState& state, const ProvenanceEvent& e) {
  if (!e.src || !e.from_offset || !e.to || *e.to < *e.from_offset || *e.to > kOffsetLimit) {
    ++state.bad_lines;
    return;
  }
  // An empty range is valid but does nothing: no vector is created and nothing is counted.
  if (*e.from_offset == *e.to) return;
  // The node's vector when it has one (a refused reclass makes none).
  ClassVector* found = state.lookups.find(e.node->view());
  if (found == nullptr) {
    // Searches with find, since node_class_vector would insert an empty vector before the bound
    // has been checked.
    if (auto it = state.vectors.find(e.node->view()); it != state.vectors.end()) {
      found = &it->second;
      state.lookups.remember(e.node->view(), found);
    }
  }
  const uint64_t before = found == nullptr ? 0 : found->size();
  // Only a range reaching past the end adds codes: with 10 held, a reclass up to 15 counts as
  // growth by 5.
  if (!within_code_limit(state, before, std::max(before, *e.to))) {
    ++state.bad_lines;
    return;
  }
  ClassVector& v = found == nullptr ? state_vector(state, e.node->view()) : *found;
  extend_to(v, *e.to);
  v.fill(*e.from_offset, *e.to, source_class_code(e.src->view()));
  account(state, before, v.size());
}

void apply_merge(ReplayState& state, const ProvenanceEvent& e) {
  // Merging a node into itself is refused; the steps below would erase the host's own entry and
  // rebuild it from its codes.
  if (!e.from_id || !e.at || e.from_id->view() == e.node->view() || *e.at > kOffsetLimit) {
    ++state.bad_lines;
    return;
  }
  auto host = state.vectors.find(e.node->view());
  const uint64_t before = host == state.vectors.end() ? 0 : host->second.size();
  // Weighs only the padding up to the insertion point, since the absorbed codes are already part
  // of codes_held.
  if (!within_code_limit(state, before, std::max(before, *e.at))) {
    ++state.bad_lines;
    return;
  }
  ClassVector taken;
  if (auto absorbed = state.vectors.find(e.from_id->view()); absorbed != state.vectors.end()) {
    taken = std::move(absorbed->second);
    // The memo may hold a pointer to the vector about to be erased, so it is emptied before the
    // entry goes.
    state.lookups.clear();
    state.vectors.erase(absorbed);
  }
  ClassVector& v = node_class_vector(state.vectors, e.node->view());
  extend_to(v, *e.at);
  v.insert(*e.at, taken);
  // The absorbed codes only moved; what the host grew by beyond them is new.
  account(state, before + taken.size(), v.size());
}

void apply_split_by_edit(ReplayState& state, const ProvenanceEvent& e) {
  // all_of is true for an empty list, so a split without entries is skipped too. A list mixing
  // text and sections passes here and is refused as bad in the loop below.
  if (!e.new_sections ||
      std::ranges::all_of(*e.new_sections, [](const NewSection& s) { return s.shape == NewSection::Shape::Text; })) {
    ++state.skipped_events;
    return;
  }
  struct Entry {
    std::string_view id;
    // The codes of [from, body_from) are dropped, and those of [body_from, to) go to the new
    // section.
    uint64_t from, body_from, to;
  };
  std::vector<Entry> entries;
  entries.reserve(e.new_sections->size());
  for (const NewSection& s : *e.new_sections) {
    if (s.shape != NewSection::Shape::Section || !s.id || s.id->view().empty() || !s.from || !s.body_from || !s.to ||
        *s.to > kOffsetLimit || *s.from > *s.body_from || *s.body_from > *s.to) {
      ++state.bad_lines;
      return;
    }
    entries.push_back({s.id->view(), *s.from, *s.body_from, *s.to});
  }
  // Once sorted, comparing each entry with the one before it is enough to find any overlap.
  std::ranges::stable_sort(entries, {}, &Entry::from);
  bool sound = true;
  for (size_t i = 1; i < entries.size(); ++i) {
    if (entries[i].from < entries[i - 1].to) sound = false;
  }
  for (size_t i = 0; sound && i < entries.size(); ++i) {
    // Runs before the split node's own vector is created below, so an entry with that node's id
    // passes here only if the node had no vector yet.
    if (state.vectors.contains(entries[i].id)) sound = false;
    for (size_t j = 0; sound && j < i; ++j) {
      if (entries[j].id == entries[i].id) sound = false;
    }
  }
  ClassVector& v = node_class_vector(state.vectors, e.node->view());
  if (!sound || std::ranges::any_of(entries, [&](const Entry& x) { return x.to > v.size(); })) {
    ++state.bad_lines;
    return;
  }
  const uint64_t before = v.size();
  std::vector<ClassVector> taken(entries.size());
  // Going from the last entry back keeps the offsets of earlier entries valid. For from 4,
  // body_from 6 and to 10, four codes are copied and six erased.
  for (size_t i = entries.size(); i-- > 0;) {
    taken[i] = copy_class_range(v, entries[i].body_from, entries[i].to);
    v.erase(entries[i].from, entries[i].to);
  }
  // Taken off first and added back per entry below; the total cannot rise, so this rule needs no
  // bound check.
  account(state, before, v.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    auto [it, inserted] = state.vectors.try_emplace(std::string(entries[i].id));
    // An entry named like the split node replaces the vector the split left it.
    account(state, inserted ? 0 : it->second.size(), taken[i].size());
    it->second = std::move(taken[i]);
  }
}

void replay_event(ReplayState& state, const ProvenanceEvent& e) {
  if (!e.ev || !e.node) {
    ++state.bad_lines;
    return;
  }
  if (e.ts) {
    // Takes the minimum and maximum because timestamps need not rise from line to line. This
    // happens before the rule runs, so an event that is then refused still widens the range.
    state.first_ts = state.first_ts ? std::min(*state.first_ts, *e.ts) : *e.ts;
    state.last_ts = state.last_ts ? std::max(*state.last_ts, *e.ts) : *e.ts;
  }
  const std::string_view ev = e.ev->view();
  if (ev == "load") {
    apply_load(state, e);
  } else if (ev == "capture") {
    apply_capture(state, e);
  } else if (ev == "reclass") {
    apply_reclass(state, e);
  } else if (ev == "merge") {
    apply_merge(state, e);
  } else if (ev == "split-by-edit") {
    apply_split_by_edit(state, e);
  } else {
    apply_change_rule(state, e);
  }
}

bool is_blank_journal_line(std::string_view line) {
  // A line that starts with a printable ASCII byte other than a space (an event starts with '{')
  // is not blank.
  if (!line.empty() && line.front() > ' ' && line.front() < 0x7F) return false;
  return base::trim_white_space(line).empty();
}

void replay_provenance(ReplayState& state, std::string_view line) {
  if (is_blank_journal_line(line)) return;
  // Counted before decoding, so a line that cannot be decoded adds to both lines and bad_lines.
  ++state.lines;
  // One event per thread, so that a replay reuses the storage of its lists from line to line.
  thread_local ProvenanceEvent event;
  if (!decode_journal_line(line, event)) {
    ++state.bad_lines;
    return;
  }
  replay_event(state, event);
}

}  // namespace scrivlane::journal
