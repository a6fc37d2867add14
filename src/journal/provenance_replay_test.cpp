/*
 * Replays journal lines into a ReplayState and checks the class codes and counters that result.
 * States are written as digit strings and read back as one string in id order, so a whole state
 * compares in a single expectation. Most tests go through replay_provenance, the last two about
 * runs and ordering call build_run_codes, apply_paste_runs and splice_changes directly. The
 * running total codes_held is compared with a fresh recount after accepted and refused lines
 * alike, since the bound on held codes rests on it.
 */
#include "journal/provenance_replay.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace scrivlane::journal {
namespace {

// Codes written as digits: "0072" is typed-self, typed-self, unknown, dictated-self.
std::string codes(const ClassVector& v) {
  std::string out;
  for (uint8_t c : v) out.push_back(static_cast<char>('0' + c));
  return out;
}

// The inverse of codes(). Nothing checks the characters, so pass digits 0 to 7 only; any other
// character would become a code that is no class.
ClassVector from_codes(std::string_view digits) {
  ClassVector v;
  for (char c : digits) v.push_back(static_cast<uint8_t>(c - '0'));
  return v;
}

// A state whose vectors are given as digit strings.
ReplayState state_with(std::initializer_list<std::pair<std::string, std::string>> vectors) {
  ReplayState s;
  for (auto& [node, digits] : vectors) {
    s.vectors[node] = from_codes(digits);
    // The vectors are filled here without the replay, so the total has to be kept by hand. Node
    // ids must be distinct: a repeated id would replace its vector but still add both lengths.
    s.codes_held += digits.size();
  }
  return s;
}

// The vectors in id order.
std::string vectors_of(const ReplayState& s) {
  // Sorting makes the text independent of the order in which the state iterates its nodes. A node
  // with an empty vector still prints, as "A=;", while a node without a vector prints nothing, and
  // the expectations rely on that difference.
  std::map<std::string, std::string> sorted;
  for (auto& [node, v] : s.vectors) sorted[node] = codes(v);
  std::string out;
  for (auto& [node, v] : sorted) out += node + "=" + v + ";";
  return out;
}

// Recounts the codes from the vectors themselves, so that a change to a vector that forgets to
// adjust codes_held shows up as a difference.
uint64_t held(const ReplayState& s) {
  uint64_t n = 0;
  for (auto& [node, v] : s.vectors) n += v.size();
  return n;
}

// One row of the rules table: a starting state, the lines replayed into it in order, and the
// vectors and counters expected afterwards. `before` does not own its pairs; they live as long as
// the `cases` array it is initialised in, so a Case must not be copied out to outlive that array.
struct Case {
  const char* name;
  std::initializer_list<std::pair<std::string, std::string>> before;
  std::vector<std::string> lines;
  std::string after;
  uint64_t lines_counted;
  // Bad and skipped are separate outcomes: a capture without chars is bad, while one without src
  // is skipped, and both still count as a line and leave an empty vector for the node.
  uint64_t bad;
  uint64_t skipped;
};

// Offsets refer to the vector before the event. In the sliced paste, 55555 gets "abc" at 1 and
// "de" at 4; the runs spell 33000, so the first change takes 330 and the second 00, giving 5 330
// 555 00 5. In the split, A=0123456789 loses 1..5 and 6..10 and keeps 05, while B gets 3..5 and C
// gets 7..10; the headings 1..3 and 6..7 vanish.
TEST(ProvenanceReplayTest, RulesOfEachKind) {
  // A load tolerates a difference of one: four codes against chars 5 gain a 7, six lose their
  // last, and nine are replaced by five 7s. An insert past the end first fills the gap with 7s, so
  // 000 with two dictated units at 5 becomes 000 77 22.
  const Case cases[] = {
      {"blank lines count nothing", {}, {"", "  \t", "\u3000\u3000"}, "", 0, 0, 0},
      {"an event then an ideographic space is bad",
       {},
       {"{\"ev\":\"load\",\"node\":\"A\",\"chars\":1}\u3000"},
       "",
       1,
       1,
       0},
      {"no event, no ev, no node", {}, {"[1]", "{\"node\":\"A\"}", "{\"ev\":\"input\"}"}, "", 3, 3, 0},
      {"input beyond the end extends with 7",
       {{"A", "000"}},
       {R"({"ev":"input","node":"A","src":"dictated-self","changes":[{"from":5,"to":5,"insert":"ab"}]})"},
       "A=0007722;",
       1,
       0,
       0},
      {"typed text into an unseen node",
       {},
       {R"({"ev":"input","node":"N","src":"typed-self","changes":[{"from":10,"to":10,"insert":"x"}]})"},
       "N=77777777770;",
       1,
       0,
       0},
      {"input with no src is unknown",
       {},
       {R"({"ev":"input","node":"N","changes":[{"from":0,"to":0,"insert":"xy"}]})"},
       "N=77;",
       1,
       0,
       0},
      {"load on an empty vector", {}, {R"({"ev":"load","node":"A","chars":5})"}, "A=77777;", 1, 0, 0},
      {"load one more", {{"A", "0000"}}, {R"({"ev":"load","node":"A","chars":5})"}, "A=00007;", 1, 0, 0},
      {"load one less", {{"A", "000000"}}, {R"({"ev":"load","node":"A","chars":5})"}, "A=00000;", 1, 0, 0},
      {"load the same", {{"A", "00000"}}, {R"({"ev":"load","node":"A","chars":5})"}, "A=00000;", 1, 0, 0},
      {"load far off", {{"A", "000000000"}}, {R"({"ev":"load","node":"A","chars":5})"}, "A=77777;", 1, 0, 0},
      {"load past the offset limit", {}, {R"({"ev":"load","node":"A","chars":67108865})"}, "A=;", 1, 1, 0},
      {"capture without src", {}, {R"({"ev":"capture","node":"A","chars":4})"}, "A=;", 1, 0, 1},
      {"capture without chars", {}, {R"({"ev":"capture","node":"A","src":"pasted-ai"})"}, "A=;", 1, 1, 0},
      {"capture", {{"A", "00"}}, {R"({"ev":"capture","node":"A","src":"pasted-ai","chars":4})"}, "A=3333;", 1, 0, 0},
      {"reclass of nothing makes no vector",
       {},
       {R"({"ev":"reclass","node":"A","src":"typed-self","from":2,"to":2})"},
       "",
       1,
       0,
       0},
      {"reclass backwards", {}, {R"({"ev":"reclass","node":"A","src":"typed-self","from":5,"to":3})"}, "", 1, 1, 0},
      {"reclass beyond the end",
       {{"A", "33"}},
       {R"({"ev":"reclass","node":"A","src":"typed-self","from":1,"to":4})"},
       "A=3000;",
       1,
       0,
       0},
      {"merge into itself", {{"A", "0"}}, {R"({"ev":"merge","node":"A","from":"A","at":0})"}, "A=0;", 1, 1, 0},
      {"merge of a node without codes",
       {{"A", "0"}},
       {R"({"ev":"merge","node":"A","from":"B","at":3})"},
       "A=077;",
       1,
       0,
       0},
      {"merge moves the codes in",
       {{"A", "0000"}, {"B", "33"}},
       {R"({"ev":"merge","node":"A","from":"B","at":2})"},
       "A=003300;",
       1,
       0,
       0},
      {"split without new, empty, strings only",
       {},
       {R"({"ev":"split-by-edit","node":"A"})", R"({"ev":"split-by-edit","node":"A","new":[]})",
        R"({"ev":"split-by-edit","node":"A","new":["x"]})"},
       "",
       3,
       0,
       3},
      {"split entry lacking bodyFrom",
       {{"A", "0000"}},
       {R"({"ev":"split-by-edit","node":"A","new":[{"id":"B","from":1,"to":3}]})"},
       "A=0000;",
       1,
       1,
       0},
      {"split with overlapping ranges",
       {{"A", "000000"}},
       {R"({"ev":"split-by-edit","node":"A","new":[{"id":"B","from":1,"bodyFrom":2,"to":4},{"id":"C","from":3,"bodyFrom":3,"to":5}]})"},
       "A=000000;",
       1,
       1,
       0},
      {"split to a node that has codes",
       {{"A", "000000"}, {"B", "3"}},
       {R"({"ev":"split-by-edit","node":"A","new":[{"id":"B","from":1,"bodyFrom":2,"to":4}]})"},
       "A=000000;B=3;",
       1,
       1,
       0},
      {"split past the end makes the host's vector",
       {},
       {R"({"ev":"split-by-edit","node":"A","new":[{"id":"B","from":1,"bodyFrom":2,"to":4}]})"},
       "A=;",
       1,
       1,
       0},
      {"split takes bodies, drops headings",
       {{"A", "0123456789"}},
       {R"({"ev":"split-by-edit","node":"A","new":[{"id":"C","from":6,"bodyFrom":7,"to":10},{"id":"B","from":1,"bodyFrom":3,"to":5}]})"},
       "A=05;B=34;C=789;",
       1,
       0,
       0},
      {"paste runs that do not add up",
       {},
       {R"({"ev":"paste","node":"A","src":"pasted-human","changes":[{"from":0,"to":0,"insert":"abcd"}],"runs":[{"len":5,"tag":"pasted-ai"}]})"},
       "A=4444;",
       1,
       1,
       0},
      {"paste runs sliced over two changes",
       {{"A", "55555"}},
       {R"({"ev":"paste","node":"A","src":"pasted-human","changes":[{"from":1,"to":1,"insert":"abc"},{"from":4,"to":4,"insert":"de"}],"runs":[{"len":2,"tag":"pasted-ai"},{"len":3,"tag":"typed-self"}]})"},
       "A=5330555005;",
       1,
       0,
       0},
      {"correct takes the first replaced class",
       {{"A", "30000"}},
       {R"({"ev":"correct","node":"A","changes":[{"from":1,"to":5,"insert":"abcdef"}]})",
        R"({"ev":"correct","node":"A","changes":[{"from":0,"to":0,"insert":"z"}]})"},
       "A=73000000;",
       2,
       0,
       0},
      {"move without moved is an undo",
       {{"A", "0033"}},
       {R"({"ev":"move","node":"A","changes":[{"from":0,"to":2,"insert":""}]})"},
       "A=33;",
       1,
       0,
       0},
      {"move with moved lacking insertAt",
       {{"A", "0033"}},
       {R"({"ev":"move","node":"A","changes":[{"from":0,"to":1,"insert":""}],"moved":{"from":0,"to":1}})"},
       "A=033;",
       1,
       1,
       0},
      {"move keeps the moved classes",
       {{"A", "00033"}},
       {R"({"ev":"move","node":"A","changes":[{"from":0,"to":3,"insert":""},{"from":5,"to":5,"insert":"abc"}],"moved":{"from":0,"to":3,"insertAt":2}})"},
       "A=33000;",
       1,
       0,
       0},
      {"delete without changes", {}, {R"({"ev":"delete","node":"A"})"}, "A=;", 1, 1, 0},
      {"verb without changes", {}, {R"({"ev":"verb","node":"A"})"}, "A=;", 1, 0, 1},
      {"open and compile count lines only",
       {},
       {R"({"ev":"open","node":"A"})", R"({"ev":"compile","node":"root"})"},
       "A=;root=;",
       2,
       0,
       0},
      {"one change past the limit spoils all",
       {{"A", "00"}},
       {R"({"ev":"input","node":"A","src":"pasted-ai","changes":[{"from":0,"to":0,"insert":"x"},{"from":1,"to":67108865}]})"},
       "A=00;",
       1,
       1,
       0},
      {"equal starts apply in event order",
       {{"A", "00"}},
       {R"({"ev":"paste","node":"A","changes":[{"from":1,"to":1,"insert":"ab"},{"from":1,"to":1,"insert":"c"}],"runs":[{"len":2,"tag":"pasted-ai"},{"len":1,"tag":"pasted-human"}]})"},
       "A=04330;",
       1,
       0,
       0},
  };
  for (const Case& c : cases) {
    // A fresh state for each row keeps the counters per row; within a row they add up, so the
    // three skipped splits expect 3 lines and 3 skips.
    ReplayState s = state_with(c.before);
    for (const std::string& line : c.lines) replay_provenance(s, line);
    EXPECT_EQ(vectors_of(s), c.after) << c.name;
    EXPECT_EQ(s.lines, c.lines_counted) << c.name;
    EXPECT_EQ(s.bad_lines, c.bad) << c.name;
    EXPECT_EQ(s.skipped_events, c.skipped) << c.name;
    // Also holds for rows whose line is refused, where a total adjusted before the refusal would
    // be left wrong.
    EXPECT_EQ(s.codes_held, held(s)) << c.name;
  }
}

// The first two lines set the range to 20..50, the third has no ts and leaves it alone, and the
// last widens it to 20..70. Order in the journal does not matter, only the smallest and largest
// values.
TEST(ProvenanceReplayTest, TimestampsMoveOutwardOnlyForEventsWithEvAndNode) {
  ReplayState s;
  replay_provenance(s, R"({"ev":"open","node":"A","ts":50})");
  replay_provenance(s, R"({"ev":"open","node":"A","ts":20})");
  replay_provenance(s, R"({"ev":"open","node":"A"})");
  // Has no node, so its ts must be ignored; otherwise first_ts would drop to 1.
  replay_provenance(s, R"({"ev":"open","ts":1})");
  replay_provenance(s, R"({"ev":"open","node":"A","ts":70})");
  EXPECT_EQ(s.first_ts, 20u);
  EXPECT_EQ(s.last_ts, 70u);
}

TEST(ProvenanceReplayTest, SourceClassNames) {
  // The position in this array is the expected code, so the order matters: "pasted-ai" at index 3
  // must give 3.
  const char* names[] = {"typed-self",   "moved-self",       "dictated-self",  "pasted-ai",
                         "pasted-human", "pasted-reference", "pasted-external"};
  for (uint8_t i = 0; i < 7; ++i) EXPECT_EQ(source_class_code(names[i]), i);
  // Matching is exact, including case and leading spaces, and whatever does not match gets 7, the
  // same code as a missing source.
  for (const char* other : {"unknown", "Typed-self", " typed-self", ""})
    EXPECT_EQ(source_class_code(other), 7) << other;
  EXPECT_EQ(source_class_code(std::nullopt), 7);
  // Report names are spelled differently from the journal's own names: code 3 is read as
  // "pasted-ai" but reported as "pastedAi".
  EXPECT_EQ(source_class_report_name(3), "pastedAi");
  EXPECT_EQ(source_class_report_name(7), "unknown");
}

// A few bytes of journal must not make the replay hold more codes than its bound.
TEST(ProvenanceReplayTest, TheCodeBoundRefusesGrowthAndMakesOnlyTheLookedUpVector) {
  struct BoundCase {
    const char* name;
    std::string line;
    std::string after;  // with the state {A: 4 codes} and a bound of 10
    uint64_t bad;
  };
  // With 4 codes held and a bound of 10 there is room for 6, and reaching exactly 10 is allowed:
  // the reclass to 6 passes, the load of 7 would make 11 and fails. The peak counts, not the final
  // size: the deletion 0..20 would end empty but must first extend A to 20. Replacing 4 codes by 8
  // ends at 8 and passes.
  const BoundCase cases[] = {
      {"the offset-limit reclass of a new node",
       R"({"ev":"reclass","node":"x1","src":"typed-self","from":0,"to":67108864})", "A=0000;", 1},
      {"a reclass within the bound", R"({"ev":"reclass","node":"x1","src":"typed-self","from":0,"to":6})",
       "A=0000;x1=000000;", 0},
      {"a load past it", R"({"ev":"load","node":"B","chars":7})", "A=0000;B=;", 1},
      {"a capture past it", R"({"ev":"capture","node":"B","src":"pasted-ai","chars":7})", "A=0000;B=;", 1},
      {"a merge extending past it", R"({"ev":"merge","node":"B","from":"A","at":7})", "A=0000;", 1},
      {"a huge insert", R"({"ev":"input","node":"A","changes":[{"from":0,"to":0,"insert":"12345678"}]})", "A=0000;", 1},
      {"an extension then a deletion peaking past it",
       R"({"ev":"delete","node":"A","changes":[{"from":0,"to":20,"insert":""}]})", "A=0000;", 1},
      {"a paste whose runs also mismatch counts once",
       R"({"ev":"paste","node":"A","changes":[{"from":0,"to":0,"insert":"12345678"}],"runs":[]})", "A=0000;", 1},
      {"a replacement that stays within",
       R"({"ev":"input","node":"A","changes":[{"from":0,"to":4,"insert":"12345678"}]})", "A=77777777;", 0},
  };
  for (const BoundCase& c : cases) {
    ReplayState s = state_with({{"A", "0000"}});
    // Set after the starting codes are in place, and only one line is replayed per state, so `bad`
    // can be just 0 or 1.
    s.code_limit = 10;
    replay_provenance(s, c.line);
    EXPECT_EQ(vectors_of(s), c.after) << c.name;
    EXPECT_EQ(s.bad_lines, c.bad) << c.name;
    EXPECT_EQ(s.codes_held, held(s)) << c.name;
  }

  // The default bound lets the offset-limit reclass of a fresh state through.
  ReplayState s;
  replay_provenance(s, R"({"ev":"reclass","node":"x1","src":"typed-self","from":0,"to":67108864})");
  EXPECT_EQ(s.bad_lines, 0u);
  EXPECT_EQ(s.codes_held, 67108864u);
}

TEST(ProvenanceReplayTest, RandomAndMutatedLinesKeepTheStateSound) {
  const char* env = std::getenv("SCRIVLANE_SEED");
  // Text that is not a number makes strtoull return 0, so such a value runs with seed 0 and not
  // with the default.
  const uint64_t seed = env != nullptr ? std::strtoull(env, nullptr, 10) : 20261227;
  // Prints the seed with each failure, so that the same run can be repeated by setting the
  // variable.
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 rng(seed);
  // The lines share the nodes A to D so that events act on each other's results: the split carves
  // C out of A, and the merge puts C back.
  const std::vector<std::string> templates = {
      R"({"ev":"input","node":"A","src":"typed-self","changes":[{"from":3,"to":5,"insert":"abc"}],"ts":10})",
      R"({"ev":"paste","node":"B","src":"pasted-ai","changes":[{"from":0,"to":1,"insert":"xy"}],"runs":[{"len":2,"tag":"pasted-human"}]})",
      R"({"ev":"move","node":"A","changes":[{"from":0,"to":2,"insert":""},{"from":6,"to":6,"insert":"ab"}],"moved":{"from":0,"to":2,"insertAt":4}})",
      R"({"ev":"split-by-edit","node":"A","new":[{"id":"C","from":2,"bodyFrom":3,"to":6}]})",
      R"({"ev":"merge","node":"A","from":"C","at":2})",
      R"({"ev":"reclass","node":"B","src":"moved-self","from":1,"to":9})",
      R"({"ev":"load","node":"C","chars":12})",
      R"({"ev":"capture","node":"D","src":"dictated-self","chars":3})",
      R"({"ev":"correct","node":"D","changes":[{"from":1,"to":2,"insert":"zz"}]})",
  };
  // JSON punctuation breaks the syntax, while digits often leave a line that parses with other
  // offsets, so both the parser's refusals and the range checks are exercised.
  const std::string alphabet = "{}[]\":,0123456789 x-";
  ReplayState s;
  // A single added digit can ask for a far larger vector; the small bound makes such growth be
  // refused and keeps the run light.
  s.code_limit = 4096;
  for (int i = 0; i < 20000; ++i) {
    std::string line = templates[rng() % templates.size()];
    // Zero to three edits, so about a quarter of the lines stay intact and keep the vectors
    // filled.
    for (int m = static_cast<int>(rng() % 4); m > 0; --m) {
      // Drawn again for each edit because the length changes. The templates are far longer than
      // three characters, so the line never becomes empty and the modulo never divides by zero.
      const size_t at = rng() % line.size();
      switch (rng() % 3) {
        case 0:
          line[at] = alphabet[rng() % alphabet.size()];
          break;
        case 1:
          line.insert(at, 1, alphabet[rng() % alphabet.size()]);
          break;
        default:
          line.erase(at, 1);
      }
    }
    replay_provenance(s, line);
  }
  EXPECT_LE(s.bad_lines, s.lines);
  EXPECT_EQ(s.codes_held, held(s));
  EXPECT_LE(s.codes_held, s.code_limit);
  for (auto& [node, v] : s.vectors) {
    // ASSERT ends the test at the first code out of range, which avoids a failure message for each
    // of up to 4096 codes.
    for (uint8_t c : v) ASSERT_LE(c, 7) << node;
  }
}

TEST(ProvenanceReplayTest, RunCodesAndPasteSlices) {
  // As constructed, the member yields monostate, meaning there are no run codes to apply. That
  // differs from an unusable member, which is a mismatch even when there are no changes.
  CheckedMember<std::vector<SourceRun>> runs;
  EXPECT_TRUE(std::holds_alternative<std::monostate>(build_run_codes(runs, {})));
  runs.state = MemberState::Unusable;
  EXPECT_TRUE(std::holds_alternative<RunsMismatch>(build_run_codes(runs, {})));
  runs.state = MemberState::Usable;
  // An empty run list fits only changes that insert nothing.
  EXPECT_TRUE(std::holds_alternative<RunCodeSource>(build_run_codes(runs, {{0, 0, 0}})));
  EXPECT_TRUE(std::holds_alternative<RunsMismatch>(build_run_codes(runs, {{0, 0, 1}})));
  // The sum of run lengths stops at 2^64-1 instead of wrapping around to the inserted count.
  runs.value = {{UINT64_MAX, JournalText(std::string_view("pasted-ai"))}, {2, JournalText(std::string_view("x"))}};
  // Wrapping would give 2^64-1 + 2 = 1, exactly the one unit inserted, and the runs would wrongly
  // be accepted.
  EXPECT_TRUE(std::holds_alternative<RunsMismatch>(build_run_codes(runs, {{0, 0, 1}})));

  // The run of length 0 adds no code, so the lengths 1, 0 and 2 spell 3 followed by 11 and fit the
  // three units inserted.
  runs.value = {{1, JournalText(std::string_view("pasted-ai"))},
                {0, JournalText(std::string_view("typed-self"))},
                {2, JournalText(std::string_view("moved-self"))}};
  auto built = build_run_codes(runs, {{0, 0, 3}});
  // Must be an ASSERT, since std::get below throws when the variant holds another alternative.
  ASSERT_TRUE(std::holds_alternative<RunCodeSource>(built));
  EXPECT_EQ(codes(std::get<RunCodeSource>(built).codes()), "311");
}

TEST(ProvenanceReplayTest, ManyChangesApplyFromTheLargestStartDownEqualStartsInEventOrder) {
  // Each change inserts one unit of its own class at one of a few starts; applying the changes one
  // by one, largest start first and equal starts in event order, must give the same codes, for
  // lists short and long.
  const char* names[] = {"typed-self", "moved-self", "dictated-self", "pasted-ai", "pasted-human", "pasted-reference"};
  std::mt19937_64 rng(7);
  for (size_t n : {2, 3, 15, 16, 17, 40}) {
    std::vector<TextChange> changes;
    CheckedMember<std::vector<SourceRun>> runs;
    runs.state = MemberState::Usable;
    for (size_t i = 0; i < n; ++i) {
      // With four possible starts, lists of more than four changes are certain to have equal ones,
      // which puts the tie rule to the test.
      const uint64_t from = rng() % 4;
      changes.push_back({from, from, 1});
      // One run of length 1 per change keeps the run total equal to the inserted total, and the
      // name at i % 6 ties each code to its change.
      runs.value.push_back({1, JournalText(std::string_view(names[i % 6]))});
    }
    auto built = build_run_codes(runs, changes);
    ASSERT_TRUE(std::holds_alternative<RunCodeSource>(built));
    // Four codes cover the starts 0 to 3, so no change extends the vector, and 7 is a class that
    // none of the inserted units has.
    ClassVector all = from_codes("7777");
    apply_paste_runs(all, changes, std::get<RunCodeSource>(built));

    // Indices are sorted instead of the changes because each change's class is found from its
    // index. The sort must be stable to keep equal starts in event order, and descending so that
    // an insertion never shifts a start still to be applied.
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return changes[a].from > changes[b].from; });
    ClassVector one_by_one = from_codes("7777");
    // At equal starts a later event lands in front of an earlier one: inserting 33 at 1 and then 4
    // at 1 into 00 gives 04330.
    for (size_t i : order) {
      splice_changes(one_by_one, {changes[i]}, InsertedClass::fixed(source_class_code(names[i % 6])));
    }
    EXPECT_EQ(codes(all), codes(one_by_one)) << n;
  }
}

TEST(ProvenanceReplayTest, ACopiedOrMovedStateAndAMergeNeverReachAnotherVector) {
  // Builds a line that inserts `text` at offset 0, one code 0 per character. Nothing is escaped,
  // so node and text must hold no quotes or backslashes.
  auto typed = [](std::string_view node, std::string_view text) {
    return "{\"ev\":\"input\",\"node\":\"" + std::string(node) +
           "\",\"src\":\"typed-self\",\"changes\":[{\"from\":0,"
           "\"to\":0,\"insert\":\"" +
           std::string(text) + "\"}]}";
  };
  ReplayState original;
  replay_provenance(original, typed("a", "xx"));
  ReplayState copy = original;
  replay_provenance(copy, typed("a", "y"));
  EXPECT_EQ(vectors_of(original), "a=00;");
  EXPECT_EQ(vectors_of(copy), "a=000;");
  // After the move `copy` has no content to rely on; it is assigned anew before its next use.
  ReplayState moved = std::move(copy);
  replay_provenance(moved, typed("a", "z"));
  EXPECT_EQ(vectors_of(moved), "a=0000;");
  copy = original;
  replay_provenance(copy, typed("a", "w"));
  // The write to `copy` after copy assignment must not reach `original` either, as already checked
  // for copy construction.
  EXPECT_EQ(vectors_of(original), "a=00;");

  // A merge erases the absorbed vector; a node of that id made afresh starts empty.
  replay_provenance(original, typed("b", "q"));
  replay_provenance(original, R"({"ev":"merge","node":"a","from":"b","at":2})");
  EXPECT_EQ(vectors_of(original), "a=000;");
  // If the absorbed codes had survived the merge, b would now read 00 instead of 0.
  replay_provenance(original, typed("b", "r"));
  EXPECT_EQ(vectors_of(original), "a=000;b=0;");
}

}  // namespace
}  // namespace scrivlane::journal
