/*
 * Checks how a provenance report is derived from a replay state's class vectors and the current
 * size of each node. Small vectors are compared as exact JSON text, and a long vector of many
 * stored pieces is compared with a plain byte vector walked one code at a time. Folded journal
 * lines then show which nodes and line counters reach the report. The last test leaves the report
 * aside and holds add_code_counts against a simple counting loop.
 */
#include "journal/provenance_report.h"

#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace scrivlane::journal {
namespace {

// Each character gives its distance from '0', so "0330" becomes the codes 0, 3, 3, 0. Nothing
// checks the characters, so callers must pass digits only.
ClassVector from_codes(std::string_view digits) {
  ClassVector v;
  for (char c : digits) v.push_back(static_cast<uint8_t>(c - '0'));
  return v;
}

// The JSON of one node's entry in the report of `vector` against a body of `current` units.
std::string node_json(std::string_view vector, uint64_t current) {
  ReplayState state;
  // For "-" the state keeps no entry for "A" at all, so the report must cope with a current node
  // that has no vector.
  if (vector != "-") state.vectors["A"] = from_codes(vector);
  std::string json = provenance_report_to_json(provenance_node_counts(state, {{"A", current}}));
  // The opening {"nodes":[ is 10 characters long and the node list ends just before "],"lines"",
  // so what is left is the single entry. With more than one node the entries would come back
  // joined.
  return json.substr(10, json.find("],\"lines\"") - 10);
}

// The position in the text is the class code and the character there is its count: "20020000"
// reads as two typedSelf and two pastedAi. A count above 9 can't be written this way, and the text
// must hold eight characters.
std::string counts(std::string_view eight) {
  std::string out = "{";
  const char* names[] = {"typedSelf",   "movedSelf",       "dictatedSelf",   "pastedAi",
                         "pastedHuman", "pastedReference", "pastedExternal", "unknown"};
  // Starting from a std::string makes each + a concatenation rather than pointer arithmetic, and
  // eight[i] is appended as the digit itself.
  for (int i = 0; i < 8; ++i) out += std::string(i ? "," : "") + "\"" + names[i] + "\":" + eight[i];
  return out + "}";
}

// Counts cover the whole vector, while segments stop at the current size. "0330" against 2 units
// counts four codes, has segments up to 2 and a drift of 2. Against a longer body the units
// without a code count as unknown: "007" against 5 joins its own 7 with the two extra units into
// one segment from 2 to 5.
TEST(ProvenanceReportTest, CountsDriftAndSegments) {
  struct Case {
    const char* vector;  // "-": the journal never gave the node a vector
    uint64_t current;
    std::string expected;
  };
  const Case cases[] = {
      {"-", 0, "{\"node\":\"A\",\"counts\":" + counts("00000000") + ",\"current\":0,\"drift\":0,\"segments\":[]}"},
      {"-", 4,
       "{\"node\":\"A\",\"counts\":" + counts("00000004") +
           ",\"current\":4,\"drift\":0,\"segments\":[{\"from\":0,\"to\":4,\"tag\":\"unknown\"}]}"},
      {"00000", 0, "{\"node\":\"A\",\"counts\":" + counts("50000000") + ",\"current\":0,\"drift\":5,\"segments\":[]}"},
      {"000", 5,
       "{\"node\":\"A\",\"counts\":" + counts("30000002") +
           ",\"current\":5,\"drift\":0,\"segments\":[{\"from\":0,\"to\":3,\"tag\":\"typedSelf\"},{\"from\":3,\"to\":5,"
           "\"tag\":\"unknown\"}]}"},
      {"007", 5,
       "{\"node\":\"A\",\"counts\":" + counts("20000003") +
           ",\"current\":5,\"drift\":0,\"segments\":[{\"from\":0,\"to\":2,\"tag\":\"typedSelf\"},{\"from\":2,\"to\":5,"
           "\"tag\":\"unknown\"}]}"},
      {"0330", 2,
       "{\"node\":\"A\",\"counts\":" + counts("20020000") +
           ",\"current\":2,\"drift\":2,\"segments\":[{\"from\":0,\"to\":1,\"tag\":\"typedSelf\"},{\"from\":1,\"to\":2,"
           "\"tag\":\"pastedAi\"}]}"},
  };
  for (const Case& c : cases) EXPECT_EQ(node_json(c.vector, c.current), c.expected) << c.vector << " " << c.current;
}

// A long vector lies in many stored pieces: its runs, counts and drift read as those of the plain
// codes, a run that crosses from one piece into the next being one segment.
TEST(ProvenanceReportTest, RunsAcrossStoredPiecesAreOneSegment) {
  // The fixed seed gives the same runs each time, so a failure can be repeated.
  std::mt19937_64 rng(11);
  std::vector<uint8_t> plain;
  ClassVector v;
  // Runs of a few to thousands of codes, inserted at random places so that the pieces are cut
  // irregularly.
  while (plain.size() < 40000) {
    // The + 1 lets a run land at the very end and keeps the modulus from being zero while the
    // vector is empty.
    const uint64_t at = rng() % (plain.size() + 1);
    // About a third of the runs have 1 to 9000 codes and the others 1 to 40, never none.
    const uint64_t n = 1 + (rng() % 3 == 0 ? rng() % 9000 : rng() % 40);
    // With only the codes 0, 1, 2 and 7 in use, neighbouring runs often share a code and must then
    // be reported as one segment.
    const uint8_t code = static_cast<uint8_t>(rng() % 3 == 0 ? 7 : rng() % 3);
    // The replaced range from at to at is empty, so this is a pure insertion. The callback ignores
    // its first argument because all codes of the run are the same.
    v.replace(at, at, n, [code](uint64_t, uint64_t count, uint8_t* out) { std::memset(out, code, count); });
    plain.insert(plain.begin() + static_cast<std::ptrdiff_t>(at), n, code);
  }
  // Guards the premise of the test: with only a few pieces hardly any run would cross from one to
  // the next.
  ASSERT_GT(v.chunk_count(), 9u);
  // The sizes cover an empty body, two cuts inside the vector, the exact length and a body beyond
  // it. The loop above stops between 40000 and 48999 codes, so 50000 lies past the end.
  for (uint64_t current : {uint64_t{0}, uint64_t{4096}, uint64_t{12289}, uint64_t{plain.size()}, uint64_t{50000}}) {
    ReplayState state;
    state.vectors["A"] = v;
    const ProvenanceNodeReport got = provenance_node_counts(state, {{"A", current}}).nodes.at(0);
    ProvenanceNodeReport expected;
    for (uint64_t i = 0; i < plain.size(); ++i) {
      ++expected.counts[plain[i]];
      // The code has been counted by now; only its segment is left out when it lies beyond the
      // current size.
      if (i >= current) continue;
      if (!expected.segments.empty() && expected.segments.back().code == plain[i]) {
        ++expected.segments.back().to;
      } else {
        expected.segments.push_back({i, i + 1, plain[i]});
      }
    }
    if (current > plain.size()) {
      expected.counts[7] += current - plain.size();
      // back() has an element here: the vector holds codes and the body is longer than it, so the
      // loop has pushed at least one segment.
      if (expected.segments.back().code == 7) {
        expected.segments.back().to = current;
      } else {
        expected.segments.push_back({plain.size(), current, 7});
      }
    }
    EXPECT_EQ(got.counts, expected.counts) << current;
    EXPECT_EQ(got.segments, expected.segments) << current;
    EXPECT_EQ(got.drift, current < plain.size() ? plain.size() - current : 0) << current;
  }
}

// The nodes are passed as root, B, A and come out sorted by id. "gone" is not current and gets no
// entry, yet its line is counted and its ts of 9 becomes lastTs. The root has no vector, so its
// one unit is unknown.
TEST(ProvenanceReportTest, OnlyCurrentNodesInIdOrderWithTheStateCounters) {
  ReplayState state;
  fold_provenance_line(state, R"({"ev":"input","node":"01J0000000000000000000000B","ts":7,"src":"typed-self",)"
                              R"("changes":[{"from":0,"to":0,"insert":"ab"}]})");
  fold_provenance_line(state, R"({"ev":"input","node":"gone","ts":9,"changes":[]})");
  fold_provenance_line(state, "\xff\xfe");  // not UTF-8: one line, one bad line
  const ProvenanceReport report = provenance_node_counts(
      state, {{"root", 1}, {"01J0000000000000000000000B", 2}, {"01J0000000000000000000000A", 0}});
  EXPECT_EQ(provenance_report_to_json(report),
            "{\"nodes\":["
            "{\"node\":\"01J0000000000000000000000A\",\"counts\":" +
                counts("00000000") +
                ",\"current\":0,\"drift\":0,\"segments\":[]},"
                "{\"node\":\"01J0000000000000000000000B\",\"counts\":" +
                counts("20000000") +
                ",\"current\":2,\"drift\":0,\"segments\":[{\"from\":0,\"to\":2,\"tag\":\"typedSelf\"}]},"
                "{\"node\":\"root\",\"counts\":" +
                counts("00000001") +
                ",\"current\":1,\"drift\":0,\"segments\":[{\"from\":0,\"to\":1,\"tag\":\"unknown\"}]}"
                "],\"lines\":3,\"badLines\":1,\"skippedEvents\":0,\"firstTs\":7,\"lastTs\":9}");

  // Without any line the timestamps are null rather than 0, which could be taken for a real time.
  EXPECT_EQ(provenance_report_to_json(provenance_node_counts(ReplayState{}, {})),
            "{\"nodes\":[],\"lines\":0,\"badLines\":0,\"skippedEvents\":0,\"firstTs\":null,\"lastTs\":null}");
}

TEST(ProvenanceReportTest, CodeCountsOfAnyLengthAndMix) {
  std::mt19937 rng(20261227);
  for (int round = 0; round < 200; ++round) {
    // Lengths run from 0 to 1999, so empty input and odd remainders are likely to be met.
    std::vector<uint8_t> codes(rng() % 2000);
    const unsigned spread = 1 + rng() % 8;
    // Codes stay below spread, so a round mixes at most one to eight classes.
    for (uint8_t& c : codes) c = static_cast<uint8_t>(rng() % spread);
    ClassCounts want{}, got{};
    for (uint8_t c : codes) ++want[c & 7];
    add_code_counts(codes.data(), codes.size(), got);
    EXPECT_EQ(got, want) << codes.size();
  }
  // All of one class, over many rounds of the lane sums.
  std::vector<uint8_t> sevens(100000, 7);
  ClassCounts got{};
  add_code_counts(sevens.data(), sevens.size(), got);
  EXPECT_EQ(got, (ClassCounts{0, 0, 0, 0, 0, 0, 0, 100000}));
}

}  // namespace
}  // namespace scrivlane::journal
