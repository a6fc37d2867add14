#include "journal/provenance_report.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>

#include "base/json_writer.h"
#include "base/utf.h"

namespace scrivlane::journal {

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
  // S01, …, sixteen bytes at a time in byte lanes) gives every class count by inclusion and
  // exclusion: count(c) = sum over the bit sets T that hold c's bits of (-1)^|T - c| S_T.
  using Lanes = uint8_t __attribute__((vector_size(16)));
  uint64_t sums[8] = {};  // S_T by the bit set T; S_0 is the number of codes
  sums[0] = n;
  uint64_t i = 0;
  while (n - i >= 16) {
    // At most 255 blocks per round, so that no byte lane of an accumulator passes 255.
    Lanes acc[8] = {};
    for (int blocks = 0; blocks < 255 && n - i >= 16; ++blocks, i += 16) {
      Lanes x;
      std::memcpy(&x, codes + i, 16);
      const Lanes b0 = x & 1, b1 = (x >> 1) & 1, b2 = (x >> 2) & 1;
      acc[1] += b0;
      acc[2] += b1;
      acc[3] += b0 & b1;
      acc[4] += b2;
      acc[5] += b0 & b2;
      acc[6] += b1 & b2;
      acc[7] += b0 & b1 & b2;
    }
    for (int t = 1; t < 8; ++t) {
      for (int lane = 0; lane < 16; ++lane) sums[t] += acc[t][lane];
    }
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
  // The segments of one node are gathered here and copied once, at their final size.
  thread_local std::vector<ProvenanceSegment> segments;
  // Every vector is looked up first, so that the lookups' cache misses overlap, and the walk of
  // each vector fetches the start of the next one ahead.
  thread_local std::vector<const ClassVector*> found_vectors;
  found_vectors.clear();
  found_vectors.reserve(bodies.size());
  for (const auto& entry : bodies) {
    auto found = state.vectors.find(entry.first);
    found_vectors.push_back(found == state.vectors.end() ? &kNoCodes : &found->second);
  }
  ProvenanceReport report;
  report.nodes.resize(bodies.size());
  size_t at = 0;
  for (const auto& [id, current] : bodies) {
    if (at + 1 < found_vectors.size()) {
      if (const uint8_t* next = found_vectors[at + 1]->first_piece()) __builtin_prefetch(next);
    }
    const ClassVector& v = *found_vectors[at];
    ProvenanceNodeReport& node = report.nodes[at++];
    node.node = id;
    node.current = current;
    segments.clear();
    // The vector run by run: the runs over the body are its segments, all of them count. A run
    // that goes on across two stored pieces continues the segment the last piece ended.
    const uint64_t walked = std::min<uint64_t>(v.size(), current);
    uint64_t base = 0;
    v.for_each_piece([&](const uint8_t* codes, uint64_t n) {
      const uint64_t over = base < walked ? std::min(n, walked - base) : 0;
      for (uint64_t i = 0; i < over;) {
        const uint64_t j = class_run_end(codes, i, over);
        node.counts[codes[i] & 7] += j - i;
        if (i == 0 && !segments.empty() && segments.back().code == codes[0]) {
          segments.back().to = base + j;
        } else {
          segments.push_back({base + i, base + j, codes[i]});
        }
        i = j;
      }
      if (n > over) add_code_counts(codes + over, n - over, node.counts);
      base += n;
    });
    if (v.size() < current) {
      node.counts[7] += current - v.size();
      if (!segments.empty() && segments.back().code == 7) {
        segments.back().to = current;
      } else {
        segments.push_back({v.size(), current, 7});
      }
    }
    node.drift = v.size() > current ? v.size() - current : 0;
    node.segments.assign(segments.begin(), segments.end());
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

namespace {

// The report's JSON is written straight into a buffer sized for the most it can take: constant
// texts by fixed-size copies, numbers by std::to_chars.
class ReportWriter {
 public:
  explicit ReportWriter(char* at) : at_(at) {}
  char* end() const { return at_; }

  template <size_t N>
  void text(const char (&literal)[N]) {
    std::memcpy(at_, literal, N - 1);
    at_ += N - 1;
  }
  void text(std::string_view s) {
    std::memcpy(at_, s.data(), s.size());
    at_ += s.size();
  }
  void put(char c) { *at_++ = c; }
  void number(uint64_t v) { at_ = std::to_chars(at_, at_ + 20, v).ptr; }

 private:
  char* at_;
};

size_t decimal_digits(uint64_t v) {
  size_t digits = 1;
  for (; v >= 10; v /= 10) ++digits;
  return digits;
}

// The most bytes a node's entry takes: its fixed texts, its escaped id, and numbers of at most
// `digits` digits (no count, length or segment end passes the larger of the body and the vector).
size_t node_json_bound(const ProvenanceNodeReport& node) {
  uint64_t largest = node.current;
  for (uint64_t count : node.counts) largest = std::max(largest, count);
  largest = std::max(largest, node.drift);
  const size_t digits = decimal_digits(largest);
  return 320 + 6 * node.node.size() + 10 * digits + node.segments.size() * (48 + 2 * digits);
}

// The escaped id: its bytes as they are when none needs an escape, else base's escaping.
void write_json_id(ReportWriter& out, std::string_view id) {
  const bool plain = std::ranges::none_of(id, [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c < 0x20 || c == '"' || c == '\\';
  });
  if (plain) {
    out.put('"');
    out.text(id);
    out.put('"');
    return;
  }
  std::string escaped;
  base::append_json_string(escaped, id);
  out.text(escaped);
}

}  // namespace

std::string provenance_report_to_json(const ProvenanceReport& report) {
  // `"name":` for each class, and `name"}` closing a segment, in code order (the report names of
  // source_class_report_name).
  static constexpr std::array<std::string_view, kSourceClassCount> kCountKeys = {
      "\"typedSelf\":",   "\"movedSelf\":",       "\"dictatedSelf\":",   "\"pastedAi\":",
      "\"pastedHuman\":", "\"pastedReference\":", "\"pastedExternal\":", "\"unknown\":",
  };
  static constexpr std::array<std::string_view, kSourceClassCount> kTagEnds = {
      "typedSelf\"}",   "movedSelf\"}",       "dictatedSelf\"}",   "pastedAi\"}",
      "pastedHuman\"}", "pastedReference\"}", "pastedExternal\"}", "unknown\"}",
  };
  size_t bound = 128 + 5 * 20;
  for (const auto& node : report.nodes) bound += node_json_bound(node);
  std::string out;
  out.resize_and_overwrite(bound, [&](char* buffer, size_t) {
    ReportWriter w(buffer);
    w.text("{\"nodes\":[");
    bool first = true;
    for (const ProvenanceNodeReport& node : report.nodes) {
      if (!first) w.put(',');
      first = false;
      w.text("{\"node\":");
      write_json_id(w, node.node);
      w.text(",\"counts\":{");
      for (uint8_t code = 0; code < kSourceClassCount; ++code) {
        if (code > 0) w.put(',');
        w.text(kCountKeys[code]);
        w.number(node.counts[code]);
      }
      w.text("},\"current\":");
      w.number(node.current);
      w.text(",\"drift\":");
      w.number(node.drift);
      w.text(",\"segments\":[");
      for (size_t i = 0; i < node.segments.size(); ++i) {
        const ProvenanceSegment& seg = node.segments[i];
        if (i > 0) w.put(',');
        w.text("{\"from\":");
        w.number(seg.from);
        w.text(",\"to\":");
        w.number(seg.to);
        w.text(",\"tag\":\"");
        w.text(kTagEnds[std::min<size_t>(seg.code, 7)]);
      }
      w.text("]}");
    }
    w.text("],\"lines\":");
    w.number(report.lines);
    w.text(",\"badLines\":");
    w.number(report.bad_lines);
    w.text(",\"skippedEvents\":");
    w.number(report.skipped_events);
    w.text(",\"firstTs\":");
    if (report.first_ts) {
      w.number(*report.first_ts);
    } else {
      w.text("null");
    }
    w.text(",\"lastTs\":");
    if (report.last_ts) {
      w.number(*report.last_ts);
    } else {
      w.text("null");
    }
    w.put('}');
    return static_cast<size_t>(w.end() - buffer);
  });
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
