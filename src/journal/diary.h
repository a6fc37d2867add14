// The writing diary: per local day, the characters added (by authorship class) and deleted, and
// the writing spans, folded from a document's journal one line at a time.
//
// The tally is a plain value kept between reads by the diary's ledger cache, so a journal that
// grew is folded only for its new lines. Counters add with saturation at 2^64-1.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "journal/journal_line_decoder.h"
#include "journal/provenance_report.h"

namespace scrivlane::journal {

// Two events further apart than this start a new writing span.
inline constexpr uint64_t kWritingGapMs = 1800000;

struct DiaryDayRecord {
  // Sorted, disjoint, consecutive spans more than kWritingGapMs apart; UTC milliseconds.
  std::vector<std::pair<uint64_t, uint64_t>> spans;
  ClassCounts added{};
  uint64_t deleted = 0;
};

struct DiaryAccumulator {
  // By local day number (day 0 is 1970-01-01 in the writer's time zone).
  std::map<int64_t, DiaryDayRecord> days;
  uint64_t lines = 0;
  uint64_t bad_lines = 0;
  int32_t tz_offset_minutes = 0;
};

struct DiaryDay {
  std::string date;
  ClassCounts added{};
  uint64_t deleted = 0;
  uint64_t first_ts = 0;
  uint64_t last_ts = 0;
  uint64_t sessions = 0;
};

struct DiaryReport {
  std::vector<DiaryDay> days;
  uint64_t lines = 0;
  uint64_t bad_lines = 0;
};

// True for the kinds whose "src" names the class of what they add: "distill", "capture", "input",
// "paste".
bool event_carries_source(std::string_view ev);

// Adds `count` to the counter of the journal class `name`; any other name, and none, counts as
// unknown.
void add_class_chars(ClassCounts& added, std::optional<std::string_view> name, uint64_t count);

// (added, deleted) of the changes; none when the member is malformed or a change has "to" above
// the offset limit or below its "from". An absent member gives none too: callers test for it first.
std::optional<std::pair<uint64_t, uint64_t>> change_char_counts(const CheckedMember<std::vector<TextChange>>& changes);

// Folds the time `t` into the day's spans.
void extend_writing_sessions(DiaryDayRecord& day, uint64_t t);

// The record of `day`, made empty when missing.
DiaryDayRecord& diary_day_entry(DiaryAccumulator& tally, int64_t day);

// Folds one journal line (without its line terminator; any bytes) into the tally.
void diary_accumulate_line(DiaryAccumulator& tally, std::string_view line);

// The report of the tally: its days in ascending order with their dates, then the counters.
DiaryReport diary_days(const DiaryAccumulator& tally);

// The report as the command answers it: compact JSON, members in the report's fixed order.
std::string diary_report_to_json(const DiaryReport& report);

}  // namespace scrivlane::journal
