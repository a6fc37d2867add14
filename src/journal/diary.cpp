/*
 * Folds journal lines into one record per local day, then turns the tally into a report and the
 * report into JSON. `diary_accumulate_line` makes all its rejecting checks before it touches a
 * day, so a rejected line changes only the counters. The tally's time zone offset has to be set
 * before the first line and kept, because it decides the day each event lands in.
 */
#include "journal/diary.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "base/json_writer.h"
#include "base/time.h"
#include "base/utf.h"

namespace scrivlane::journal {

namespace {

constexpr int64_t kDayMs = 86400000;

// Compares against the room left before adding, so the sum itself cannot wrap.
uint64_t add_saturating(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// Division in C++ rounds toward zero, which would put times just before 1970 into day 0. With a =
// -60000 and b = 86400000 the quotient is 0 with a remainder and the signs differ, so the result
// becomes -1.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Whether a paste's runs can be used for its added count, counting a bad line when they cannot.
bool usable_runs(DiaryAccumulator& tally, const ProvenanceEvent& e, uint64_t added) {
  if (e.runs.state == MemberState::Absent) return false;
  // Here and below, the line is counted as bad but not dropped: the caller still adds the paste,
  // under its "src".
  if (e.runs.state == MemberState::Unusable) {
    ++tally.bad_lines;
    return false;
  }
  // Saturating, so that huge run lengths cannot wrap round to a sum that happens to match.
  uint64_t sum = 0;
  for (const SourceRun& run : e.runs.value) sum = add_saturating(sum, run.len);
  if (sum != added) {
    ++tally.bad_lines;
    return false;
  }
  return true;
}

}  // namespace

bool event_carries_source(std::string_view ev) {
  return ev == "distill" || ev == "capture" || ev == "input" || ev == "paste";
}

void add_class_chars(ClassCounts& added, std::optional<std::string_view> name, uint64_t count) {
  uint8_t code = source_class_code(name);
  added[code] = add_saturating(added[code], count);
}

std::optional<std::pair<uint64_t, uint64_t>> change_char_counts(const CheckedMember<std::vector<TextChange>>& changes) {
  if (!changes.usable()) return std::nullopt;
  uint64_t added = 0, deleted = 0;
  for (const TextChange& c : changes.value) {
    // The second test also keeps the unsigned subtraction below from wrapping. One bad change
    // discards the totals of the whole list.
    if (c.to > kOffsetLimit || c.to < c.from) return std::nullopt;
    deleted = add_saturating(deleted, c.to - c.from);
    added = add_saturating(added, c.insert_length);
  }
  return std::pair{added, deleted};
}

void extend_writing_sessions(DiaryDayRecord& day, uint64_t t) {
  auto& spans = day.spans;
  // Finds the first span that ends at or after `t`. Spans are sorted and disjoint, so their ends
  // ascend too, and every span before `next` ends before `t`.
  auto next = std::ranges::lower_bound(spans, t, {}, [](const auto& span) { return span.second; });
  if (next == spans.end()) {
    // The gap is inclusive: an event exactly 1800000 ms after the last end extends the span, one
    // at 1800001 ms opens a new one.
    if (!spans.empty() && t - spans.back().second <= kWritingGapMs) {
      spans.back().second = t;
    } else {
      spans.emplace_back(t, t);
    }
    return;
  }
  // `t` already lies inside this span. Past this point `next->first` is greater than `t`, so the
  // subtraction below cannot wrap.
  if (next->first <= t) return;
  const bool near_next = next->first - t <= kWritingGapMs;
  const bool near_previous = next != spans.begin() && t - std::prev(next)->second <= kWritingGapMs;
  // `t` bridges two spans: {0,0} and {3600000,3600000} with t = 1800000 become {0,3600000}. The
  // end is copied before the erase, which invalidates `next`.
  if (near_next && near_previous) {
    std::prev(next)->second = next->second;
    spans.erase(next);
  } else if (near_previous) {
    std::prev(next)->second = t;
  } else if (near_next) {
    next->first = t;
  } else {
    spans.insert(next, {t, t});
  }
}

DiaryDayRecord& diary_day_entry(DiaryAccumulator& tally, int64_t day) {
  // Journal lines come in time order, so the day is most often the latest one.
  if (!tally.days.empty()) {
    auto& latest = *tally.days.rbegin();
    if (latest.first == day) return latest.second;
  }
  // Creates the record when missing, so call this only for an event that is accepted, or an empty
  // day shows up in the report.
  return tally.days[day];
}

void diary_accumulate_line(DiaryAccumulator& tally, std::string_view line) {
  // Tested before the blank check, so a line of white space with a stray byte counts as a bad line
  // instead of being skipped.
  if (!base::is_valid_utf8(line)) {
    ++tally.lines;
    ++tally.bad_lines;
    return;
  }
  if (base::trim_white_space(line).empty()) return;
  ++tally.lines;
  // One event per thread, so that the fold reuses the storage of its lists from line to line.
  thread_local ProvenanceEvent e;
  if (!decode_journal_line(line, e) || !e.ev || !e.node) {
    ++tally.bad_lines;
    return;
  }
  const std::string_view ev = e.ev->view();
  if (ev == "reclass") return;
  uint64_t added = 0, deleted = 0;
  if (ev == "capture") {
    if (!e.chars || *e.chars > kOffsetLimit) {
      ++tally.bad_lines;
      return;
    }
    added = *e.chars;
  } else {
    // Kinds without changes are valid lines that add nothing; without this test the next one would
    // count them as bad.
    if (e.changes.state == MemberState::Absent) return;
    auto counts = change_char_counts(e.changes);
    if (!counts) {
      ++tally.bad_lines;
      return;
    }
    // A "correct" event has its changes checked but not counted; it still marks its time as
    // writing activity.
    if (ev != "correct") std::tie(added, deleted) = *counts;
  }
  if (!e.ts || *e.ts > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    ++tally.bad_lines;
    return;
  }
  int64_t local;
  // The product is computed in 64 bits and fits for any 32-bit offset, so only the addition can
  // overflow.
  if (__builtin_add_overflow(static_cast<int64_t>(*e.ts), static_cast<int64_t>(tally.tz_offset_minutes) * 60000,
                             &local)) {
    ++tally.bad_lines;
    return;
  }
  // Comes after the last rejecting check because `usable_runs` may count a bad line itself;
  // earlier, one line could be counted as bad twice.
  const bool runs = ev == "paste" && usable_runs(tally, e, added);
  DiaryDayRecord& day = diary_day_entry(tally, floor_div(local, kDayMs));
  if (runs) {
    for (const SourceRun& run : e.runs.value) add_class_chars(day.added, run.tag.view(), run.len);
  } else if (event_carries_source(ev) && e.src) {
    add_class_chars(day.added, e.src->view(), added);
  } else {
    add_class_chars(day.added, std::nullopt, added);
  }
  day.deleted = add_saturating(day.deleted, deleted);
  // Spans take the UTC time, not `local`: the offset only moves day borders. Writing that crosses
  // local midnight counts as a session in both days.
  extend_writing_sessions(day, *e.ts);
}

DiaryReport diary_days(const DiaryAccumulator& tally) {
  DiaryReport report;
  report.days.reserve(tally.days.size());
  for (const auto& [number, record] : tally.days) {
    DiaryDay day;
    day.date = base::format_civil_date(number);
    day.added = record.added;
    day.deleted = record.deleted;
    // Days made by the fold have at least one span; a record without spans keeps both times at 0.
    if (!record.spans.empty()) {
      day.first_ts = record.spans.front().first;
      day.last_ts = record.spans.back().second;
    }
    day.sessions = record.spans.size();
    report.days.push_back(std::move(day));
  }
  report.lines = tally.lines;
  report.bad_lines = tally.bad_lines;
  return report;
}

std::string diary_report_to_json(const DiaryReport& report) {
  std::string out = "{\"days\":[";
  for (size_t i = 0; i < report.days.size(); ++i) {
    const DiaryDay& d = report.days[i];
    if (i > 0) out += ',';
    out += "{\"date\":";
    base::append_json_string(out, d.date);
    write_class_counts(out, "added", d.added, true);
    out += ",\"deleted\":";
    append_report_uint(out, d.deleted);
    out += ",\"firstTs\":";
    append_report_uint(out, d.first_ts);
    out += ",\"lastTs\":";
    append_report_uint(out, d.last_ts);
    out += ",\"sessions\":";
    append_report_uint(out, d.sessions);
    out += '}';
  }
  out += "],\"lines\":";
  append_report_uint(out, report.lines);
  out += ",\"badLines\":";
  append_report_uint(out, report.bad_lines);
  out += '}';
  return out;
}

}  // namespace scrivlane::journal
