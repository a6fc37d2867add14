// The provenance report: per section of the open document, how many UTF-16 code units of its body
// belong to each authorship class, the runs of each class over the body, and how far the replayed
// journal and the body disagree in length.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "journal/provenance_replay.h"

namespace scrivlane::journal {

// UTF-16 length of the body of every node reachable from "root", by node id in byte order.
using CurrentBodyLengths = std::map<std::string, uint64_t, std::less<>>;

using ClassCounts = std::array<uint64_t, kSourceClassCount>;

struct ProvenanceSegment {
  uint64_t from = 0;
  uint64_t to = 0;
  uint8_t code = 7;
  friend bool operator==(const ProvenanceSegment&, const ProvenanceSegment&) = default;
};

struct ProvenanceNodeReport {
  std::string node;
  ClassCounts counts{};
  uint64_t current = 0;
  uint64_t drift = 0;
  std::vector<ProvenanceSegment> segments;
};

struct ProvenanceReport {
  std::vector<ProvenanceNodeReport> nodes;
  uint64_t lines = 0;
  uint64_t bad_lines = 0;
  uint64_t skipped_events = 0;
  std::optional<uint64_t> first_ts;
  std::optional<uint64_t> last_ts;
};

// The report of `state` against the current bodies: one entry per body, in id order. Nodes the
// journal knows but the document no longer has are left out; positions the journal never
// explained, and bodies it never mentioned, are "unknown". Reads the state, changes nothing.
ProvenanceReport provenance_node_counts(const ReplayState& state, const CurrentBodyLengths& bodies);

// The end of the run of equal codes that starts at `start` (< end): the first position after it,
// at most `end`.
uint64_t class_run_end(const uint8_t* codes, uint64_t start, uint64_t end);

// Adds to `counts` how many of the `n` codes hold each class (a code counts as code & 7).
void add_code_counts(const uint8_t* codes, uint64_t n, ClassCounts& counts);

// Appends `"name":{"typedSelf":…,…,"unknown":…}` (the eight counts in code order under their
// report names), preceded by a comma when `comma` is set.
void write_class_counts(std::string& out, std::string_view name, const ClassCounts& counts, bool comma);

// Appends the decimal digits of `v` (the integers of the report and the diary).
void append_report_uint(std::string& out, uint64_t v);

// The report as the command answers it: compact JSON, members in the report's fixed order.
std::string provenance_report_to_json(const ProvenanceReport& report);

// The fold of the provenance reader: a line that is not valid UTF-8 counts one line and one bad
// line; any other goes to the replay.
void fold_provenance_line(ReplayState& state, std::string_view line);

}  // namespace scrivlane::journal
