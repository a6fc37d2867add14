#include "journal/provenance_report.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>

#include "base/json_writer.h"
#include "base/utf.h"

namespace scrivlane::journal {

namespace {

void append_optional(std::string& out, const std::optional<uint64_t>& v) {
  if (v) {
    append_report_uint(out, *v);
  } else {
    out += "null";
  }
}

}  // namespace

uint64_t class_run_end(const uint8_t* codes, uint64_t start, uint64_t end) {
  static_assert(std::endian::native == std::endian::little);
  const uint8_t code = codes[start];
  const uint64_t pattern = 0x0101010101010101ULL * code;
  uint64_t j = start + 1;
  while (end - j >= 8) {
    uint64_t word;
    std::memcpy(&word, codes + j, 8);
    if (const uint64_t differs = word ^ pattern; differs != 0) return j + (std::countr_zero(differs) >> 3);
    j += 8;
  }
  while (j < end && codes[j] == code) ++j;
  return j;
}

void add_code_counts(const uint8_t* codes, uint64_t n, ClassCounts& counts) {
  // Each code is b0 + 2 b1 + 4 b2. Summing the bits and their products over the codes (S0, S1,
  // S01, …, eight bytes at a time in byte lanes) gives every class count by inclusion and
  // exclusion: count(c) = sum over the bit sets T that hold c's bits of (-1)^|T - c| S_T.
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  auto lane_sum = [](uint64_t acc) { return (acc * kOnes) >> 56; };
  uint64_t sums[8] = {};  // S_T by the bit set T; S_0 is the number of codes
  sums[0] = n;
  uint64_t i = 0;
  while (n - i >= 8) {
    // At most 31 words per round, so that the eight lanes of an accumulator add up below 256.
    uint64_t acc[8] = {};
    for (int words = 0; words < 31 && n - i >= 8; ++words, i += 8) {
      uint64_t x;
      std::memcpy(&x, codes + i, 8);
      const uint64_t b0 = x & kOnes, b1 = (x >> 1) & kOnes, b2 = (x >> 2) & kOnes;
      acc[1] += b0;
      acc[2] += b1;
      acc[3] += b0 & b1;
      acc[4] += b2;
      acc[5] += b0 & b2;
      acc[6] += b1 & b2;
      acc[7] += b0 & b1 & b2;
    }
    for (int t = 1; t < 8; ++t) sums[t] += lane_sum(acc[t]);
  }
  for (; i < n; ++i) {
    const unsigned c = codes[i] & 7;
    for (unsigned t = 1; t < 8; ++t) sums[t] += (c & t) == t;
  }
  for (unsigned c = 0; c < 8; ++c) {
    int64_t count = 0;
    for (unsigned t = 0; t < 8; ++t) {
      if ((t & c) != c) continue;
      const int64_t term = static_cast<int64_t>(sums[t]);
      const unsigned extra = t & ~c;
      count += ((extra & 1) + ((extra >> 1) & 1) + ((extra >> 2) & 1)) % 2 == 0 ? term : -term;
    }
    counts[c] += static_cast<uint64_t>(count);
  }
}

void append_report_uint(std::string& out, uint64_t v) {
  char buf[24];
  auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  out.append(buf, end);
}

ProvenanceReport provenance_node_counts(const ReplayState& state, const CurrentBodyLengths& bodies) {
  static const ClassVector kNoCodes;
  ProvenanceReport report;
  report.nodes.reserve(bodies.size());
  for (const auto& [id, current] : bodies) {
    auto found = state.vectors.find(id);
    const ClassVector& v = found == state.vectors.end() ? kNoCodes : found->second;
    ProvenanceNodeReport node;
    node.node = id;
    node.current = current;
    // The vector run by run: the runs over the body are its segments, all of them count.
    const uint64_t walked = std::min<uint64_t>(v.size(), current);
    for (uint64_t i = 0; i < walked;) {
      const uint64_t j = class_run_end(v.data(), i, walked);
      node.counts[v[i] & 7] += j - i;
      node.segments.push_back({i, j, v[i]});
      i = j;
    }
    if (v.size() > walked) add_code_counts(v.data() + walked, v.size() - walked, node.counts);
    if (v.size() < current) {
      node.counts[7] += current - v.size();
      if (!node.segments.empty() && node.segments.back().code == 7) {
        node.segments.back().to = current;
      } else {
        node.segments.push_back({v.size(), current, 7});
      }
    }
    node.drift = v.size() > current ? v.size() - current : 0;
    report.nodes.push_back(std::move(node));
  }
  report.lines = state.lines;
  report.bad_lines = state.bad_lines;
  report.skipped_events = state.skipped_events;
  report.first_ts = state.first_ts;
  report.last_ts = state.last_ts;
  return report;
}

void write_class_counts(std::string& out, std::string_view name, const ClassCounts& counts, bool comma) {
  if (comma) out += ',';
  out += '"';
  out += name;
  out += "\":{";
  for (uint8_t code = 0; code < kSourceClassCount; ++code) {
    if (code > 0) out += ',';
    out += '"';
    out += source_class_report_name(code);
    out += "\":";
    append_report_uint(out, counts[code]);
  }
  out += '}';
}

std::string provenance_report_to_json(const ProvenanceReport& report) {
  std::string out;
  size_t segments = 0;
  for (const auto& node : report.nodes) segments += node.segments.size();
  out.reserve(128 + report.nodes.size() * 260 + segments * 48);
  out += "{\"nodes\":[";
  bool first = true;
  for (const ProvenanceNodeReport& node : report.nodes) {
    if (!first) out += ',';
    first = false;
    out += "{\"node\":";
    base::append_json_string(out, node.node);
    write_class_counts(out, "counts", node.counts, true);
    out += ",\"current\":";
    append_report_uint(out, node.current);
    out += ",\"drift\":";
    append_report_uint(out, node.drift);
    out += ",\"segments\":[";
    for (size_t i = 0; i < node.segments.size(); ++i) {
      const ProvenanceSegment& s = node.segments[i];
      if (i > 0) out += ',';
      out += "{\"from\":";
      append_report_uint(out, s.from);
      out += ",\"to\":";
      append_report_uint(out, s.to);
      out += ",\"tag\":\"";
      out += source_class_report_name(s.code);
      out += "\"}";
    }
    out += "]}";
  }
  out += "],\"lines\":";
  append_report_uint(out, report.lines);
  out += ",\"badLines\":";
  append_report_uint(out, report.bad_lines);
  out += ",\"skippedEvents\":";
  append_report_uint(out, report.skipped_events);
  out += ",\"firstTs\":";
  append_optional(out, report.first_ts);
  out += ",\"lastTs\":";
  append_optional(out, report.last_ts);
  out += '}';
  return out;
}

void fold_provenance_line(ReplayState& state, std::string_view line) {
  if (!base::is_valid_utf8(line)) {
    ++state.lines;
    ++state.bad_lines;
    return;
  }
  replay_provenance(state, line);
}

}  // namespace scrivlane::journal
