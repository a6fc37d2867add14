/*
 * Feeds engine output lines to a discussion kept in a temporary folder and compares the event, the
 * record in memory and the saved file after them. The fixture carries the answer from line to line
 * as a runner would, so the order of lines within a test matters. Further tests hold the fast
 * reading to the full parse, put a pending close in place before a result line, make a save fail,
 * poison the locks, and let a closing turn race a flush.
 */
#include "engines/stream_lines.h"

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/time.h"
#include "engines/discussion_runtime.h"
#include "engines/pending_close.h"
#include "engines/stream_gate.h"
#include "engines/testing/sleeping_engines.h"
#include "platform/fault_plan.h"
#include "platform/testing/temp_dir.h"

namespace scrivlane::engines {
namespace {

using base::Json;
using discussions::record::DiscussionFile;
using platform::testing::read_text;
using platform::testing::TempDir;

// The generation the lines come from; a pending close with this token belongs to them, and one
// with kToken + 1 does not.
constexpr uint64_t kToken = 11;
const V2OriginWire kPane{"run-1", 4, 2};

// A discussion whose record lies in a temporary sidecar folder, on a fixed clock.
class StreamLines : public ::testing::Test {
 protected:
  // This engine is not "codex-v1", so a model named by an init line is ignored unless a test
  // resets to that engine.
  StreamLines() { reset("tovrena-v1"); }

  // Starts a fresh discussion in the same folder. The number goes up each time, so the constructor
  // makes d1 and a test's first own reset makes d2, and files saved earlier are not mistaken for
  // the new one's. The record is not written here, so there is no file until a line saves it.
  void reset(std::string engine) {
    path_ = dir_ / ("Book.rv/discussions/d" + std::to_string(++made_) + ".json");
    DiscussionFile record;
    record.id = "d" + std::to_string(made_);
    record.anchor = "A";
    record.mode = "research";
    record.state = "open";
    record.engine = std::move(engine);
    record.model = "base-model";
    live_ = std::make_shared<LiveDiscussion>(path_, dir_ / "Book.md", record);
    // With 0 committed, events during the first turn carry revision 1.
    live_->committed_turn_revision->store(0);
    // Text left from the discussion before would otherwise open the next answer.
    answer_.clear();
  }
  // Passes the fixture's own answer each time, so text from one assistant line is still there for
  // a later result line.
  std::optional<Json> line(std::string_view text, uint64_t token = kToken) {
    return handle_stream_line(*live_, token, text, answer_);
  }
  // Returns a copy, and the lock ends with the statement, so the next line can lock the record
  // again.
  DiscussionFile record() { return *live_->record.lock(); }
  // Gives nothing as long as no save has put a readable record at the path, which digest() prints
  // as "no file".
  std::optional<DiscussionFile> file() {
    auto read = DiscussionFile::from_json_slice(read_text(path_));
    if (!read) return std::nullopt;
    return *read;
  }
  std::string id() { return record().id; }

  TempDir dir_;
  // Declared before the scoped clock that refers to it, so it is also destroyed after it.
  base::ManualClock clock_{1767225600000};  // 2026-01-01T00:00:00Z
  base::ScopedClock scoped_clock_{clock_};
  int made_ = 0;
  std::string path_;
  std::shared_ptr<LiveDiscussion> live_;
  std::string answer_;
};

// What a record says about the lines: the session, the model, the turns and the sources.
std::string digest(const std::optional<DiscussionFile>& r) {
  if (!r) return "no file";
  std::string out = r->session_id.value_or("-") + "|" + r->model.value_or("-") + "|";
  for (const auto& t : r->turns) out += t.role + (t.error ? "!" : "") + ":" + t.text + ";";
  out += "|";
  for (const auto& s : r->sources) out += s.url + (s.title ? "[" + *s.title + "]" : "") + " ";
  return out;
}

TEST_F(StreamLines, TheFastReadingOfStreamEventsGivesTheEventsOfTheFullParse) {
  // The last three have an escaped member name, a repeated "text" and stray text after the object.
  // The scan leaves the latter two to the general parse, so for them the two ways must meet by
  // falling back.
  const char* lines[] = {
      R"({"type":"stream_event","event":{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"a\u00e9\n"}},"session_id":"s"})",
      R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":null}}})",
      R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"input_json_delta","partial_json":"{"}}})",
      R"({"type":"stream_event","event":{"type":"message_delta","usage":{"output_tokens":3}}})",
      R"({"t\u0079pe":"stream_event","event":{"delta":{"text":"x","type":"text_delta"},"type":"content_block_delta"}})",
      R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"a","text":"b"}}})",
      R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"a"}}} x)",
  };
  // Not zero, so that a delta's revision of 6 shows it was worked out from the committed one;
  // stream events do not advance it, so both readings of a line see the same number.
  live_->committed_turn_revision->store(5);
  for (const char* text : lines) {
    // A separate answer keeps the second reading from touching the fixture's.
    std::string parsed_answer;
    EXPECT_EQ(line(text), engines::testing::handle_stream_line_parsed(*live_, kToken, text, parsed_answer)) << text;
  }
  engines::testing::poison(live_->record);
  // The first line is a text delta the scan takes by itself, so this checks the fast path's own
  // look at the poison.
  EXPECT_EQ(line(lines[0]), std::nullopt);
  live_->record.clear_poison();
}

// The cases run in order on one discussion, so each expects what all lines before it have left
// behind. Moving or removing one changes the expectations of those after it.
TEST_F(StreamLines, EachLineGivesItsEventRecordAndFile) {
  struct Case {
    const char* line;
    std::optional<Json> event;  // "id" is added
    // The record in memory can be ahead of the file: the WebFetch source shows here at once, but
    // in the file only after the result line saves the turn.
    const char* record;
    const char* file;
  };
  const std::vector<Case> cases = {
      {"{}", std::nullopt, "-|base-model||", "no file"},
      {"[1,2]", std::nullopt, "-|base-model||", "no file"},
      {"not json", std::nullopt, "-|base-model||", "no file"},
      {R"({"type":"user","message":{"content":[{"type":"text","text":"echo"}]}})", std::nullopt, "-|base-model||",
       "no file"},
      {R"({"type":7})", std::nullopt, "-|base-model||", "no file"},
      {R"({"type":"system","subtype":"init","session_id":5})", std::nullopt, "-|base-model||", "no file"},
      // The model is stored for a Codex engine only.
      {R"({"type":"system","subtype":"init","session_id":"s1","model":"other"})",
       Json{{"kind", "init"}, {"sessionId", "s1"}, {"__v2TurnRevision", 1}}, "s1|base-model||", "s1|base-model||"},
      {R"({"type":"system","subtype":"compact"})", std::nullopt, "s1|base-model||", "s1|base-model||"},
      {R"({"type":"system","subtype":"thinking_tokens","estimated_tokens":-5})",
       Json{{"kind", "thinking"}, {"tokens", 0}, {"__v2TurnRevision", 1}}, "s1|base-model||", "s1|base-model||"},
      {R"({"type":"system","subtype":"thinking_tokens","estimated_tokens":2.5})",
       Json{{"kind", "thinking"}, {"tokens", 0}, {"__v2TurnRevision", 1}}, "s1|base-model||", "s1|base-model||"},
      {R"({"type":"system","subtype":"thinking_tokens","estimated_tokens":12})",
       Json{{"kind", "thinking"}, {"tokens", 12}, {"__v2TurnRevision", 1}}, "s1|base-model||", "s1|base-model||"},
      {R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"Fi"}}})",
       Json{{"kind", "delta"}, {"text", "Fi"}, {"__v2TurnRevision", 1}}, "s1|base-model||", "s1|base-model||"},
      {R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":3}}})",
       Json{{"kind", "delta"}, {"text", ""}, {"__v2TurnRevision", 1}}, "s1|base-model||", "s1|base-model||"},
      {R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"thinking_delta"}}})",
       std::nullopt, "s1|base-model||", "s1|base-model||"},
      {R"({"type":"stream_event","event":{"type":"message_start"}})", std::nullopt, "s1|base-model||",
       "s1|base-model||"},
      {R"({"type":"assistant","message":{"content":[]}})", std::nullopt, "s1|base-model||", "s1|base-model||"},
      // Two tool uses: one event, for the second; only a WebFetch url becomes a source.
      {R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"WebSearch","input":{"query":"q"}},)"
       R"({"type":"tool_use","name":"WebFetch","input":{"url":"https://f.x","query":"no"}}]}})",
       Json{{"kind", "tool"}, {"name", "WebFetch"}, {"hint", "https://f.x"}, {"__v2TurnRevision", 1}},
       "s1|base-model||https://f.x ", "s1|base-model||"},
      {R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"WebSearch","input":{"query":"q"}}]}})",
       Json{{"kind", "tool"}, {"name", "WebSearch"}, {"hint", "q"}, {"__v2TurnRevision", 1}},
       "s1|base-model||https://f.x ", "s1|base-model||"},
      {R"({"type":"assistant","message":{"content":[{"type":"text","text":"First"},7,{"type":1}]}})", std::nullopt,
       "s1|base-model||https://f.x ", "s1|base-model||"},
      {R"({"type":"assistant","message":{"content":[{"type":"text","text":"See [S](https://s.x)."},)"
       R"({"type":"tool_use","name":"Read","input":{"path":"/x"}}]}})",
       Json{{"kind", "tool"}, {"name", "Read"}, {"hint", ""}, {"__v2TurnRevision", 1}}, "s1|base-model||https://f.x ",
       "s1|base-model||"},
      // "is_error" that is no boolean counts as false; deltas never reach the turn.
      {R"({"type":"result","is_error":"yes","result":"ignored"})",
       Json{{"kind", "turn"}, {"text", "First\n\nSee [S](https://s.x)."}, {"isError", false}, {"__v2TurnRevision", 1}},
       "s1|base-model|assistant:First\n\nSee [S](https://s.x).;|https://f.x https://s.x[S] ",
       "s1|base-model|assistant:First\n\nSee [S](https://s.x).;|https://f.x https://s.x[S] "},
      {R"({"type":"assistant","message":{"content":[{"type":"text","text":"Failed: https://e.x"}]}})", std::nullopt,
       "s1|base-model|assistant:First\n\nSee [S](https://s.x).;|https://f.x https://s.x[S] ",
       "s1|base-model|assistant:First\n\nSee [S](https://s.x).;|https://f.x https://s.x[S] "},
      // An error turn is recorded with its flag and adds no source.
      {R"({"type":"result","is_error":true})",
       Json{{"kind", "turn"}, {"text", "Failed: https://e.x"}, {"isError", true}, {"__v2TurnRevision", 2}},
       "s1|base-model|assistant:First\n\nSee [S](https://s.x).;assistant!:Failed: https://e.x;|https://f.x "
       "https://s.x[S] ",
       "s1|base-model|assistant:First\n\nSee [S](https://s.x).;assistant!:Failed: https://e.x;|https://f.x "
       "https://s.x[S] "},
      // A text block without text adds no separator to an empty answer.
      {R"({"type":"assistant","message":{"content":[{"type":"text"}]}})", std::nullopt,
       "s1|base-model|assistant:First\n\nSee [S](https://s.x).;assistant!:Failed: https://e.x;|https://f.x "
       "https://s.x[S] ",
       "s1|base-model|assistant:First\n\nSee [S](https://s.x).;assistant!:Failed: https://e.x;|https://f.x "
       "https://s.x[S] "},
  };
  for (const Case& c : cases) {
    std::optional<Json> expected = c.event;
    // The id depends on how many discussions were made, so it is filled in here; a case without an
    // event stays empty.
    if (expected) (*expected)["id"] = id();
    // The line has to run first, since the two digests below look at what it did.
    EXPECT_EQ(line(c.line), expected) << c.line;
    EXPECT_EQ(digest(record()), c.record) << c.line;
    EXPECT_EQ(digest(file()), c.file) << c.line;
  }
  EXPECT_EQ(answer_, "");  // the empty text added nothing to an empty answer
  // The two result lines advanced it by one each; the other lines only read it.
  EXPECT_EQ(live_->committed_turn_revision->load(), 2u);
}

TEST_F(StreamLines, OneTurnInOrderAndItsSavedTurn) {
  // Events before and on the result should carry 5: the earlier ones look one ahead, and the
  // result commits that same number.
  live_->committed_turn_revision->store(4);
  std::vector<std::string> kinds;
  for (const char* text : {
           R"({"type":"system","subtype":"init","session_id":"s"})",
           R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"A"}}})",
           R"({"type":"assistant","message":{"content":[{"type":"text","text":"One"}]}})",
           R"({"type":"assistant","message":{"content":[{"type":"text"},{"type":"text","text":"Two"}]}})",
           R"({"type":"result","is_error":false})",
       }) {
    // The two assistant lines hold text alone and give no event, so they add nothing to the kinds.
    if (auto event = line(text)) {
      // Joins kind and revision, as in "init@5", so one comparison checks the order and the
      // numbers together.
      kinds.push_back((*event)["kind"].get<std::string>() + "@" + (*event)["__v2TurnRevision"].dump());
    }
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"init@5", "delta@5", "turn@5"}));
  auto saved = file();
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->turns.size(), 1u);
  // The four line feeds come from two separators, one for the block without text and one for
  // "Two". The delta's "A" is missing because deltas do not extend the answer.
  EXPECT_EQ(saved->turns[0], (discussions::record::Turn{"assistant", "One\n\n\n\nTwo", "2026-01-01T00:00:00Z", false}));
  EXPECT_EQ(saved->updated_at, "2026-01-01T00:00:00Z");

  // An empty answer records nothing and saves nothing, but the revision advances.
  clock_.advance(60'000);
  EXPECT_EQ(line(R"({"type":"result"})"),
            (Json{{"id", id()}, {"kind", "turn"}, {"text", ""}, {"isError", false}, {"__v2TurnRevision", 6}}));
  EXPECT_EQ(record().turns.size(), 1u);
  // The clock stands a minute later by now, so a new save would have changed this stamp.
  EXPECT_EQ(file()->updated_at, "2026-01-01T00:00:00Z");
}

TEST_F(StreamLines, TheModelIsTakenForCodexOnly) {
  reset("codex-v1");
  // An empty model must not wipe out the one the record has, though the session of the same line
  // is still stored.
  line(R"({"type":"system","subtype":"init","session_id":"t","model":""})");
  EXPECT_EQ(record().model, "base-model");
  line(R"({"type":"system","subtype":"init","session_id":"t","model":"gpt-x"})");
  EXPECT_EQ(record().model, "gpt-x");
  // The init line saves the record itself, so the model reaches the file without waiting for a
  // result.
  EXPECT_EQ(file()->model, "gpt-x");
}

TEST_F(StreamLines, TheClosingTurnOfThisEngineClosesTheDiscussion) {
  struct Case {
    const char* outcome;
    bool is_error;
    std::optional<V2OriginWire> origin;
    const char* journal;
  };
  // Covers both outcomes, a close with and without an origin, and an error on the closing turn,
  // which is still journaled as distilled.
  const Case cases[] = {
      {"distilled", false, kPane, "discuss-distilled"},
      {"discarded", false, std::nullopt, "discuss-discard"},
      {"distilled", true, kPane, "discuss-distilled"},
  };
  for (const Case& c : cases) {
    // The rounds make d2, d3 and d4 beside one document, so their journal lines gather in one
    // file, which is compared after the loop.
    reset("tovrena-v1");
    live_->committed_turn_revision->store(3);
    *live_->close.lock() = PendingClose{c.outcome, c.origin, kToken};
    // The raw string needs the delimiter j because its text holds a closing bracket followed by a
    // quote, which would end a plain one.
    line(R"j({"type":"assistant","message":{"content":[{"type":"text","text":"- a claim [P](https://p.x)"}]}})j");
    auto event = line(c.is_error ? R"({"type":"result","is_error":true})" : R"({"type":"result"})");
    Json expected = {{"id", id()}, {"kind", "closed"}, {"state", c.outcome}, {"unrecorded", nullptr}};
    // Without an origin the member must be absent, not null, for the comparison to hold.
    if (c.origin)
      expected["__v2Origin"] = {{"session", 2}, {"paneInstance", {{"clientRun", "run-1"}, {"sequence", 4}}}};
    EXPECT_EQ(event, expected) << c.outcome;
    // The request was taken out, so a later result line cannot close the discussion a second time.
    EXPECT_FALSE(live_->close.lock()->has_value());
    // A closing turn commits no revision, so the 3 set above stays.
    EXPECT_EQ(live_->committed_turn_revision->load(), 3u);
    auto saved = file();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->state, c.outcome);
    EXPECT_EQ(saved->closed_at, "2026-01-01T00:00:00Z");
    // The answer went into the summary, or was dropped on an error, and did not also become a
    // turn.
    EXPECT_TRUE(saved->turns.empty());
    // The error changes only what is taken from the answer; the state and the closing time checked
    // above are the same for all cases.
    if (c.is_error) {
      EXPECT_EQ(saved->summary, std::nullopt);
      EXPECT_TRUE(saved->sources.empty());
    } else {
      EXPECT_EQ(saved->summary, "- a claim [P](https://p.x)");
      EXPECT_EQ(digest(saved), "-|base-model||https://p.x[P] ");
    }
  }
  // One journal line per close, byte for byte.
  EXPECT_EQ(read_text(dir_ / "Book.rv/journal.jsonl"),
            R"({"discussion":"d2","ev":"discuss-distilled","node":"A","ts":1767225600000})"
            "\n"
            R"({"discussion":"d3","ev":"discuss-discard","node":"A","ts":1767225600000})"
            "\n"
            R"({"discussion":"d4","ev":"discuss-distilled","node":"A","ts":1767225600000})"
            "\n");
}

TEST_F(StreamLines, ACloseOfAnotherEngineLeavesAnOrdinaryTurn) {
  *live_->close.lock() = PendingClose{"distilled", kPane, kToken + 1};
  line(R"({"type":"assistant","message":{"content":[{"type":"text","text":"Answer"}]}})");
  auto event = line(R"({"type":"result"})");
  ASSERT_TRUE(event);
  EXPECT_EQ((*event)["kind"], "turn");
  // The request is left for the generation it belongs to.
  EXPECT_TRUE(live_->close.lock()->has_value());
  // The result added its turn and did not touch the state.
  EXPECT_EQ(record().state, "open");
  EXPECT_EQ(record().turns.size(), 1u);
}

TEST_F(StreamLines, AFailedSaveOfTheClosingTurnIsReportedAsUnrecorded) {
  *live_->close.lock() = PendingClose{"discarded", kPane, kToken};
  line(R"({"type":"assistant","message":{"content":[{"type":"text","text":"S"}]}})");
  std::optional<Json> event;
  {
    // The plan lives for the result line alone, so the checks after this scope read files without
    // faults.
    platform::ScopedFaultPlan plan;
    plan.fail(platform::FileOp::Rename, "discussions");
    event = line(R"({"type":"result"})");
  }
  ASSERT_TRUE(event);
  ASSERT_TRUE((*event)["unrecorded"].is_string());
  // Only the start is compared, which leaves the detail after it free to vary.
  EXPECT_TRUE((*event)["unrecorded"].get<std::string>().starts_with("rv:write-failed ")) << *event;
  // The assistant line saved nothing and the closing save failed, so no record was ever put in
  // place.
  EXPECT_FALSE(file());
  EXPECT_EQ(record().state, "discarded");  // the record in memory is closed all the same
}

TEST_F(StreamLines, PoisonedLocksSilenceTheLinesTheyGuard) {
  engines::testing::poison(live_->close);
  // The result line looks at the close lock before it touches the record, so poison there stops
  // the whole turn.
  EXPECT_EQ(line(R"({"type":"result"})"), std::nullopt);
  // This line does not take the close lock and therefore still gives its event.
  EXPECT_TRUE(line(R"({"type":"system","subtype":"thinking_tokens"})"));
  live_->close.clear_poison();
  // The result was turned away before the step that commits a revision.
  EXPECT_EQ(live_->committed_turn_revision->load(), 0u);

  engines::testing::poison(live_->record);
  // The lines take different roads: the delta is settled by the fast scan, the other two by the
  // general parse, and each checks the record's poison for itself.
  for (const char* text :
       {R"({"type":"system","subtype":"init","session_id":"s"})",
        R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta"}}})",
        R"({"type":"result"})"})
    EXPECT_EQ(line(text), std::nullopt) << text;
  live_->record.clear_poison();
}

// A closing turn (the runner) and a flush (a stopper) race for one close, each under the gate as
// the runner and the stoppers take it.
TEST_F(StreamLines, AClosingTurnAndAFlushApplyOneCloseOnce) {
  // Which thread gets the gate first is left to the scheduler; many rounds give both orders a
  // chance, and the checks below hold for either.
  for (int round = 0; round < 40; ++round) {
    reset("tovrena-v1");
    // New in each round, because a gate that has been closed does not open again.
    StreamGate gate;
    *live_->close.lock() = PendingClose{"distilled", kPane, kToken};
    // Written by the runner's thread and read after the join, so it needs no lock of its own.
    bool runner_closed = false;
    std::thread runner([&] {
      // Stands ready as the text of the turn, so a result line alone is enough to give the closing
      // summary.
      std::string answer = "sum";
      // Held through the whole line, so the flush cannot slip in between the look at the gate and
      // the handling of the result.
      auto closed = gate.closed.lock();
      if (*closed) return;  // the runner discards output once the gate is closed
      auto event = handle_stream_line(*live_, kToken, R"({"type":"result"})", answer);
      runner_closed = event && (*event)["kind"] == "closed";
    });
    // Must report success in both orders, also when the runner has already applied the close and
    // nothing is left to flush.
    std::thread stopper([&] { EXPECT_TRUE(flush_pending_close(*live_, kToken, gate)); });
    runner.join();
    stopper.join();
    DiscussionFile closed = record();
    // Both ways of applying the request set the same state, so this cannot tell who won; the gate
    // and the summary do.
    EXPECT_EQ(closed.state, "distilled");
    EXPECT_FALSE(live_->close.lock()->has_value());
    // Only the flush that applied the close closed the gate (the runner's end closes it later).
    EXPECT_EQ(*gate.closed.lock(), !runner_closed) << round;
    // The runner's close keeps its summary; a flush that came first records none and the runner
    // then saw the gate closed. Both at once would leave a summary without the runner's event.
    EXPECT_EQ(closed.summary.has_value(), runner_closed) << round;
    // Had the runner handled its line after a flush, no close would be pending and "sum" would
    // have become an ordinary turn.
    EXPECT_TRUE(closed.turns.empty()) << round;
  }
}

}  // namespace
}  // namespace scrivlane::engines
