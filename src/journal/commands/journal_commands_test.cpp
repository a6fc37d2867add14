/*
 * Drives the three journal commands through the real command table and compares their answers with
 * exact JSON text. The fixture opens a small book in a temporary world, registers the commands and
 * issues the document; its helpers wrap a payload in an envelope, call the handler directly and
 * capture what the shell would receive. Tests plant journal bytes on disk, set the shared
 * last-error slot or install a fault plan, then check both the answer and the file left behind.
 * The slot, the registries and the ledger caches are reached through global functions, so state
 * can outlive a single test. The last test stands apart and checks body lengths on a parsed
 * document without any command.
 */
#include "journal/commands/journal_commands.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/utf.h"
#include "client/guarded_call.h"
#include "client/testing/command_world.h"
#include "journal/commands/read_diary.h"
#include "journal/commands/read_provenance.h"
#include "journal/journal_append.h"
#include "journal/last_journal_error.h"
#include "platform/fault_plan.h"
#include "platform/shell/testing/invocation.h"
#include "store/issued_document_registry.h"

namespace scrivlane::journal::commands {
namespace {

using client::testing::CapturedAnswer;
using nlohmann::json;
using platform::FileOp;
using platform::ScopedFaultPlan;

// Spelled out as literals instead of using the headers' constants, so a changed command name is
// not silently followed by the tests.
constexpr std::string_view kAppend = "v2_document_mutation_append_journal";
constexpr std::string_view kProvenance = "v2_document_mutation_read_provenance";
constexpr std::string_view kDiary = "v2_document_mutation_read_diary";

// With 'A' and 'B' this gives the ids of the headings "Book" and "One" in kBook; 'Z' gives an id
// that no heading there carries.
std::string sid(char c) { return std::string("01HZZZZZZZZZZZZZZZZZZZZZ0") + c; }

// Text before the first heading (the body of "root") holds a character outside the Basic
// Multilingual Plane.
constexpr std::string_view kBook =
    "Pre \xF0\x9F\x98\x80\n"
    "# Book <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0A -->\n"
    "Intro.\n"
    "## One <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0B -->\n"
    "First body.\n";

// A file that cannot be opened reads as the empty string, so tests that care whether a file exists
// ask the filesystem instead.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A call's answer as the shell was given it: resolved or not, and its JSON text byte for byte.
struct RawAnswer {
  bool ok = false;
  std::string text;
};

class JournalCommandsTest : public ::testing::Test {
 protected:
  // The last-error slot is emptied because text left by an earlier test would turn up as a warning
  // in the first append here. The batch registry also outlives a test and is not reset, so the
  // tests use different batch ids; reusing one for the same document reference would answer from
  // the old record.
  JournalCommandsTest() : world_(kBook) {
    world_.add(register_journal_commands);
    store::IssuedDocumentRegistry::global().issue(world_.source());
    (void)take_last_journal_error();
  }

  const std::string& doc() const { return world_.source(); }
  // The caller names a document of its own, separately from the payload. The two must agree for a
  // call to pass the guards, which is why the helpers below give the same string to both.
  json explicit_caller(const std::string& document) const {
    return world_.caller({{"kind", "document-explicit"}, {"document", document}});
  }
  // For /dir/Book.md this is /dir/Book.rv, and the journal is /dir/Book.rv/journal.jsonl.
  std::filesystem::path sidecar(const std::string& document) const {
    std::filesystem::path p(document);
    return p.parent_path() / (p.stem().string() + ".rv");
  }
  std::filesystem::path journal(const std::string& document) const { return sidecar(document) / "journal.jsonl"; }
  // By default the old journal is replaced; with append set the bytes go on the end, which lets a
  // test finish a line it left half written. The stream is a temporary, so the file is flushed and
  // closed before the next command reads it.
  void write_journal(std::string_view bytes, bool append = false) {
    std::filesystem::create_directories(sidecar(doc()));
    std::ofstream(journal(doc()), std::ios::binary | (append ? std::ios::app : std::ios::trunc)) << bytes;
  }

  // Another document file in the world's folder, issued when `issue` is set; its canonical path.
  std::string other_document(std::string_view name, bool issue = true) {
    // The file is written before its path is made canonical, because std::filesystem::canonical
    // fails on a path that does not exist.
    const std::filesystem::path path = std::filesystem::path(world_.dir.path()) / name;
    std::ofstream(path) << "# Other\n";
    const std::string canonical = std::filesystem::canonical(path).string();
    if (issue) store::IssuedDocumentRegistry::global().issue(canonical);
    return canonical;
  }

  // The handler is called directly, so the commands registered as Async also have to answer before
  // it returns. The callback writes to locals of this method, so an answer arriving later would
  // write to dead variables; the check on answered pins this down.
  RawAnswer raw(std::string_view command, const json& caller, const json& payload) {
    RawAnswer out;
    bool answered = false;
    platform::Invocation inv = platform::testing::make_invocation(
        std::string(command), {{"envelope", {{"caller", caller}, {"payload", payload}}}},
        [&](platform::InvokeAnswer a) {
          answered = true;
          out.ok = a.ok;
          out.text = a.json;
        });
    world_.table.find(command)->handler(std::move(inv), world_.shell);
    EXPECT_TRUE(answered) << command;
    return out;
  }

  RawAnswer append(const json& batch, const std::string& document) {
    return raw(kAppend, explicit_caller(document), {{"document", document}, {"batch", batch}});
  }
  RawAnswer append(const json& batch) { return append(batch, doc()); }
  RawAnswer provenance(const std::string& document) {
    return raw(kProvenance, explicit_caller(document), {{"document", document}});
  }
  RawAnswer provenance() { return provenance(doc()); }
  // The offset is in minutes and is added to UTC: -60 means a local time one hour behind it.
  RawAnswer diary(int64_t tz = 0) {
    return raw(kDiary, explicit_caller(doc()), {{"document", doc()}, {"tzOffsetMinutes", tz}});
  }

  client::testing::CommandWorld world_;
};

RawAnswer fine(std::string text) { return {true, std::move(text)}; }
RawAnswer refused(std::string text) { return {false, std::move(text)}; }
// The text is compared as bytes, not as parsed JSON, so a change in member order or spacing fails
// too.
void expect_answer(const RawAnswer& got, const RawAnswer& want) {
  EXPECT_EQ(got.ok, want.ok) << got.text;
  EXPECT_EQ(got.text, want.text);
}

constexpr std::string_view kNoWarning = R"({"warning":null})";

TEST_F(JournalCommandsTest, ABatchIsAppendedOnceAndItsRepeatAnswersTheFirstReply) {
  const json batch = {{"id", "b1"}, {"events", json::array({{{"ev", "input"}, {"ts", 1}}, {{"a", 2}, {"b", 1}}})}};
  // The slot is filled before any append, so the first batch succeeds and still carries a warning
  // about an earlier failure.
  store_last_journal_error("journal write failed: earlier");
  const RawAnswer first = append(batch);
  expect_answer(first, fine(R"({"warning":{"code":"write-failed","detail":"journal write failed: earlier"}})"));
  const std::string lines = "{\"ev\":\"input\",\"ts\":1}\n{\"a\":2,\"b\":1}\n";
  EXPECT_EQ(read_file(journal(doc())), lines);

  // The repeat answers the recorded warning, though the slot was emptied and filled again since;
  // the slot's new text waits for the next new batch. Members in another order and blanks change
  // nothing.
  store_last_journal_error("journal write failed: later");
  expect_answer(append(batch), first);
  expect_answer(append(json::parse(R"({"events":[{"ts":1,  "ev":"input"},{"b":1,"a":2}],"id":"b1"})")), first);
  EXPECT_EQ(read_file(journal(doc())), lines);

  // One event changed, or the events reordered, is a conflict; the journal stays as it was.
  const RawAnswer conflict =
      refused(R"({"code":"operation-id-conflict","detail":"journal batch id was reused with a different payload"})");
  expect_answer(append({{"id", "b1"}, {"events", json::array({{{"ev", "input"}, {"ts", 2}}, {{"a", 2}, {"b", 1}}})}}),
                conflict);
  expect_answer(append({{"id", "b1"}, {"events", json::array({{{"a", 2}, {"b", 1}}, {{"ev", "input"}, {"ts", 1}}})}}),
                conflict);
  // A conflict is answered before the append and before the slot is taken. That is why the text
  // "later" is still waiting for the next new batch below.
  EXPECT_EQ(read_file(journal(doc())), lines);

  // The same id for another document is that document's own batch; it takes the waiting warning,
  // which is reported once.
  const std::string other = other_document("Other.md");
  expect_answer(append(batch, other),
                fine(R"({"warning":{"code":"write-failed","detail":"journal write failed: later"}})"));
  EXPECT_EQ(read_file(journal(other)), lines);
  // The empty id is a key like any other, and an event may be a bare number. The first call
  // appends the line "1"; the second is a repeat and appends nothing. Both warnings are null
  // because the other document's batch has emptied the slot.
  expect_answer(append({{"id", ""}, {"events", json::array({1})}}), fine(std::string(kNoWarning)));
  expect_answer(append({{"id", ""}, {"events", json::array({1})}}), fine(std::string(kNoWarning)));
  EXPECT_EQ(read_file(journal(doc())), lines + "1\n");
}

// A batch without events counts as a successful append, so it is recorded like any other. The
// repeat gets its warning from that record, since the slot is empty by then, and the same id with
// the event 1 is a conflict instead of a late first append.
TEST_F(JournalCommandsTest, AnEmptyBatchCreatesNothingAndStillTakesTheWarning) {
  store_last_journal_error("journal write failed: disk");
  const RawAnswer answer = append({{"id", "empty"}, {"events", json::array()}});
  expect_answer(answer, fine(R"({"warning":{"code":"write-failed","detail":"journal write failed: disk"}})"));
  EXPECT_FALSE(std::filesystem::exists(sidecar(doc())));
  expect_answer(append({{"id", "empty"}, {"events", json::array()}}), answer);
  expect_answer(
      append({{"id", "empty"}, {"events", json::array({1})}}),
      refused(R"({"code":"operation-id-conflict","detail":"journal batch id was reused with a different payload"})"));
}

TEST_F(JournalCommandsTest, AFailedAppendIsNotRecordedLeavesNoLineAndKeepsTheLastError) {
  write_journal("{\"before\":1}\n");
  store_last_journal_error("journal write failed: kept");
  const json batch = {{"id", "f"}, {"events", json::array({{{"n", 1}}, {{"n", 2}}})}};
  {
    // The inner block ends the fault plan before the file is checked and the batch retried;
    // otherwise the retry would run under the same plan.
    ScopedFaultPlan plan;
    // The first line, {"n":1} with its newline, is 8 bytes, so a limit of 5 falls inside it. The
    // journal must afterwards equal its old content, with no torn piece of the line at its end.
    plan.add({.op = FileOp::Write, .path_part = "journal.jsonl", .after_bytes = 5});
    expect_answer(
        append(batch),
        refused(R"j({"code":"write-failed","detail":"journal write failed: Input/output error (os error 5)"})j"));
  }
  EXPECT_EQ(read_file(journal(doc())), "{\"before\":1}\n");
  // The retry appends once and takes the kept error.
  expect_answer(append(batch), fine(R"({"warning":{"code":"write-failed","detail":"journal write failed: kept"}})"));
  // This second call is answered from the registry: the file below holds each event once although
  // the batch was sent three times.
  expect_answer(append(batch), fine(R"({"warning":{"code":"write-failed","detail":"journal write failed: kept"}})"));
  EXPECT_EQ(read_file(journal(doc())), "{\"before\":1}\n{\"n\":1}\n{\"n\":2}\n");
  // The repeat returned the kept warning from its record and did not put it back into the slot.
  EXPECT_EQ(take_last_journal_error(), std::nullopt);
}

TEST_F(JournalCommandsTest, GuardsOfTheThreeCommands) {
  // Two other files tell the guards apart: one whose reference was not issued, and one that was
  // issued but is not the open document.
  const std::string unissued = other_document("Never.md", false);
  const std::string opened_before = other_document("Before.md");
  const json batch = {{"id", "g"}, {"events", json::array({1})}};
  const RawAnswer stale_client = refused(R"({"code":"stale-client"})");
  const RawAnswer invalid_resource = refused(R"({"code":"invalid-resource"})");
  const RawAnswer never_issued =
      refused(R"({"code":"stale-document","detail":"document reference was not issued by this backend"})");
  struct Call {
    std::string_view command;
    json payload;
  };
  // Each command goes through the same list of refusals, one guard at a time. The payloads are
  // valid, so the answer depends on the caller and the document alone.
  for (const Call& call :
       {Call{kAppend, {{"document", doc()}, {"batch", batch}}}, Call{kProvenance, {{"document", doc()}}},
        Call{kDiary, {{"document", doc()}, {"tzOffsetMinutes", 0}}}}) {
    SCOPED_TRACE(call.command);
    // The session and app callers do not name a document explicitly. The third caller does and its
    // document was issued, but it is not the one in the payload, so it gets the same refusal.
    expect_answer(raw(call.command, world_.session_caller(), call.payload), invalid_resource);
    expect_answer(raw(call.command, world_.app_caller(), call.payload), invalid_resource);
    expect_answer(raw(call.command, explicit_caller(opened_before), call.payload), invalid_resource);
    expect_answer(raw(call.command, json{{"kind", "pure"}}, call.payload), stale_client);
    // Caller and payload are both switched to the unissued file. If just one were changed, the
    // mismatch would be refused as invalid-resource and the issued-document lookup would not be
    // reached.
    json unissued_payload = call.payload;
    unissued_payload["document"] = unissued;
    expect_answer(raw(call.command, explicit_caller(unissued), unissued_payload), never_issued);

    // A client replaced while the call waits for the entry's lock.
    auto previous = client::set_guarded_call_wait_hook_for_testing([this] { world_.page_load(); });
    expect_answer(raw(call.command, explicit_caller(doc()), call.payload), stale_client);
    // The hook is put back and the client made active again before the next command. Without this
    // the following round would reload the page once more, and its calls would answer stale-client
    // whatever guard they were meant to reach.
    client::set_guarded_call_wait_hook_for_testing(previous);
    client::testing::make_active_client(*world_.registry, world_.client_run());
  }
  // The append was refused on each path above, so no journal may have appeared.
  EXPECT_FALSE(std::filesystem::exists(journal(doc())));

  // Provenance is reported against the open document only.
  expect_answer(provenance(opened_before),
                refused(R"({"code":"stale-document","detail":"provenance is reported against the open document"})"));
  // The open document is kept aside before the state is emptied and is put back at the end. With
  // nothing open, provenance answers stale-document without a detail, unlike the case just before,
  // where another document was open.
  store::OpenDocument open = *world_.doc_state->lock()->open();
  world_.doc_state->lock()->set_empty();
  expect_answer(provenance(), refused(R"({"code":"stale-document"})"));
  // The diary does not need the document open.
  expect_answer(diary(), fine(R"({"days":[],"lines":0,"badLines":0})"));
  world_.doc_state->lock()->set_open(std::move(open));
}

TEST_F(JournalCommandsTest, PayloadRefusals) {
  const std::string d = doc();
  struct Case {
    std::string_view command;
    json payload;
    std::string reason;
  };
  // The caller is valid throughout, so each refusal comes from reading the payload. A short array
  // names the expected struct and its element count, while a long one asks for fewer elements. The
  // number 1e3 is whole but parses as floating point, so it is refused as 1000.0. The two large
  // offsets lie one step outside the i32 range, 2147483647 to -2147483648, whose ends are accepted
  // below.
  const Case cases[] = {
      {kAppend, {{"document", d}}, "missing field `batch`"},
      {kAppend, {{"document", d}, {"batch", {{"id", "x"}}}}, "missing field `events`"},
      {kAppend,
       {{"document", d}, {"batch", {{"id", "x"}, {"events", json::object()}}}},
       "invalid type: map, expected a sequence"},
      {kAppend,
       {{"document", d}, {"batch", {{"id", 1}, {"events", json::array()}}}},
       "invalid type: integer `1`, expected a string"},
      {kAppend,
       {{"document", d}, {"batch", {{"id", "x"}, {"events", json::array()}, {"more", 1}}}},
       "unknown field `more`, expected `id` or `events`"},
      {kAppend,
       {{"document", d}, {"batch", json::array({"x"})}},
       "invalid length 1, expected struct JournalBatch with 2 elements"},
      {kAppend, json::array({d}), "invalid length 1, expected struct AppendJournalPayload with 2 elements"},
      {kAppend, json::array({d, json::array({"x", json::array()}), 3}),
       "invalid length 3, expected fewer elements in array"},
      {kAppend, "x", "invalid type: string \"x\", expected struct AppendJournalPayload"},
      {kProvenance, json::array(), "invalid length 0, expected struct ReadProvenancePayload with 1 element"},
      {kProvenance, json::array({d, d}), "invalid length 2, expected fewer elements in array"},
      {kProvenance, {{"document", d}, {"node", "x"}}, "unknown field `node`, expected `document`"},
      {kProvenance, 5, "invalid type: integer `5`, expected struct ReadProvenancePayload"},
      {kDiary, {{"document", d}}, "missing field `tzOffsetMinutes`"},
      {kDiary, {{"document", d}, {"tzOffsetMinutes", 1.5}}, "invalid type: floating point `1.5`, expected i32"},
      {kDiary,
       {{"document", d}, {"tzOffsetMinutes", json::parse("1e3")}},
       "invalid type: floating point `1000.0`, expected i32"},
      {kDiary, {{"document", d}, {"tzOffsetMinutes", "60"}}, "invalid type: string \"60\", expected i32"},
      {kDiary,
       {{"document", d}, {"tzOffsetMinutes", 2147483648LL}},
       "invalid value: integer `2147483648`, expected i32"},
      {kDiary,
       {{"document", d}, {"tzOffsetMinutes", -2147483649LL}},
       "invalid value: integer `-2147483649`, expected i32"},
      {kDiary, json::array({d}), "invalid length 1, expected struct ReadDiaryPayload with 2 elements"},
      {kDiary,
       {{"document", d}, {"tzOffsetMinutes", 0}, {"x", 0}},
       "unknown field `x`, expected `document` or `tzOffsetMinutes`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload.dump());
    const RawAnswer answer = raw(c.command, explicit_caller(d), c.payload);
    EXPECT_FALSE(answer.ok);
    // An argument refusal is a plain JSON string with the command's name in it, not the object
    // with "code" and "detail" that the guards and handlers answer with.
    EXPECT_EQ(json::parse(answer.text),
              "invalid args `envelope` for command `" + std::string(c.command) + "`: " + c.reason);
  }
  // The ends of the offset's range read.
  for (int64_t tz : {-2147483648LL, 2147483647LL})
    expect_answer(diary(tz), fine(R"({"days":[],"lines":0,"badLines":0})"));
}

// A journal line of `ev` for `node` at `ts` with `rest` (members after "ev", "node" and "ts").
std::string line(std::string_view ev, const std::string& node, uint64_t ts, std::string_view rest = "") {
  // The pieces are joined without escaping, so they must be valid inside a JSON string already,
  // and rest must start with a comma when it is not empty.
  return "{\"ev\":\"" + std::string(ev) + "\",\"node\":\"" + node + "\",\"ts\":" + std::to_string(ts) +
         std::string(rest) + "}\n";
}
// The result starts with a comma so that it can serve as the rest of a line. With from and to both
// 0 the text is inserted at the front; a larger to also replaces characters, so 0 and 2 delete
// two.
std::string insert(std::string_view src, std::string_view text, uint64_t from = 0, uint64_t to = 0) {
  return ",\"src\":\"" + std::string(src) + "\",\"changes\":[{\"from\":" + std::to_string(from) +
         ",\"to\":" + std::to_string(to) + ",\"insert\":\"" + std::string(text) + "\"}]";
}

// Lengths are UTF-16 units with the newline included. "Pre " is 4, the emoji 2 and the newline 1,
// so root has 7; "Intro." with its newline is also 7, and "First body." with its newline is 12.
TEST_F(JournalCommandsTest, TheProvenanceReportByteForByte) {
  // No journal: every body unknown, "root" (with its astral character counting 2) last.
  expect_answer(
      provenance(),
      fine(
          R"({"nodes":[)"
          R"({"node":"01HZZZZZZZZZZZZZZZZZZZZZ0A","counts":{"typedSelf":0,"movedSelf":0,"dictatedSelf":0,"pastedAi":0,"pastedHuman":0,"pastedReference":0,"pastedExternal":0,"unknown":7},"current":7,"drift":0,"segments":[{"from":0,"to":7,"tag":"unknown"}]},)"
          R"({"node":"01HZZZZZZZZZZZZZZZZZZZZZ0B","counts":{"typedSelf":0,"movedSelf":0,"dictatedSelf":0,"pastedAi":0,"pastedHuman":0,"pastedReference":0,"pastedExternal":0,"unknown":12},"current":12,"drift":0,"segments":[{"from":0,"to":12,"tag":"unknown"}]},)"
          R"({"node":"root","counts":{"typedSelf":0,"movedSelf":0,"dictatedSelf":0,"pastedAi":0,"pastedHuman":0,"pastedReference":0,"pastedExternal":0,"unknown":7},"current":7,"drift":0,"segments":[{"from":0,"to":7,"tag":"unknown"}]})"
          R"(],"lines":0,"badLines":0,"skippedEvents":0,"firstTs":null,"lastTs":null})"));
  // Asking for a report must not create the sidecar folder.
  EXPECT_FALSE(std::filesystem::exists(sidecar(doc())));

  // The last line is 104 bytes long with its newline and is cut at 90, inside the name "insert".
  // In the first heading's body the runs of 2 and 3 cover 0 to 5 and leave 2 of 7 unknown; in the
  // second, 3 typed characters leave 9 of 12. The line for the absent node still sets firstTs to
  // 500, and the cut line's 4000 does not count, so lastTs is 2000.
  write_journal(
      line("input", sid('B'), 1000, insert("typed-self", "Fir")) +
      line("paste", sid('A'), 2000,
           insert("pasted-ai", "Intro") + R"(,"runs":[{"len":2,"tag":"pasted-ai"},{"len":3,"tag":"pasted-human"}])") +
      line("input", sid('Z'), 500, insert("typed-self", "gone")) + "\xFF\xFE\n" + "   \xFF  \n" +
      line("input", "root", 4000, insert("dictated-self", "P")).substr(0, 90));
  // Three bad lines: the two that are not UTF-8 and the last one, cut short, which the reply
  // already counts; the node no longer in the document is left out.
  expect_answer(
      provenance(),
      fine(
          R"({"nodes":[)"
          R"({"node":"01HZZZZZZZZZZZZZZZZZZZZZ0A","counts":{"typedSelf":0,"movedSelf":0,"dictatedSelf":0,"pastedAi":2,"pastedHuman":3,"pastedReference":0,"pastedExternal":0,"unknown":2},"current":7,"drift":0,"segments":[{"from":0,"to":2,"tag":"pastedAi"},{"from":2,"to":5,"tag":"pastedHuman"},{"from":5,"to":7,"tag":"unknown"}]},)"
          R"({"node":"01HZZZZZZZZZZZZZZZZZZZZZ0B","counts":{"typedSelf":3,"movedSelf":0,"dictatedSelf":0,"pastedAi":0,"pastedHuman":0,"pastedReference":0,"pastedExternal":0,"unknown":9},"current":12,"drift":0,"segments":[{"from":0,"to":3,"tag":"typedSelf"},{"from":3,"to":12,"tag":"unknown"}]},)"
          R"({"node":"root","counts":{"typedSelf":0,"movedSelf":0,"dictatedSelf":0,"pastedAi":0,"pastedHuman":0,"pastedReference":0,"pastedExternal":0,"unknown":7},"current":7,"drift":0,"segments":[{"from":0,"to":7,"tag":"unknown"}]})"
          R"(],"lines":6,"badLines":3,"skippedEvents":0,"firstTs":500,"lastTs":2000})"));
  // The last line completed counts once, and an unchanged journal answers the same.
  write_journal(line("input", "root", 4000, insert("dictated-self", "P")).substr(90), true);
  // With the missing 14 bytes in place the total stays at 6 lines while the bad ones fall from 3
  // to 2. Root gains one dictated character, leaving 6 of its 7 unknown, and lastTs moves to 4000.
  const RawAnswer completed = fine(
      R"({"nodes":[)"
      R"({"node":"01HZZZZZZZZZZZZZZZZZZZZZ0A","counts":{"typedSelf":0,"movedSelf":0,"dictatedSelf":0,"pastedAi":2,"pastedHuman":3,"pastedReference":0,"pastedExternal":0,"unknown":2},"current":7,"drift":0,"segments":[{"from":0,"to":2,"tag":"pastedAi"},{"from":2,"to":5,"tag":"pastedHuman"},{"from":5,"to":7,"tag":"unknown"}]},)"
      R"({"node":"01HZZZZZZZZZZZZZZZZZZZZZ0B","counts":{"typedSelf":3,"movedSelf":0,"dictatedSelf":0,"pastedAi":0,"pastedHuman":0,"pastedReference":0,"pastedExternal":0,"unknown":9},"current":12,"drift":0,"segments":[{"from":0,"to":3,"tag":"typedSelf"},{"from":3,"to":12,"tag":"unknown"}]},)"
      R"({"node":"root","counts":{"typedSelf":0,"movedSelf":0,"dictatedSelf":1,"pastedAi":0,"pastedHuman":0,"pastedReference":0,"pastedExternal":0,"unknown":6},"current":7,"drift":0,"segments":[{"from":0,"to":1,"tag":"dictatedSelf"},{"from":1,"to":7,"tag":"unknown"}]})"
      R"(],"lines":6,"badLines":2,"skippedEvents":0,"firstTs":500,"lastTs":4000})");
  expect_answer(provenance(), completed);
  expect_answer(provenance(), completed);
}

TEST_F(JournalCommandsTest, TheDiaryByteForByte) {
  const uint64_t t = 1700000000000;  // 2023-11-14 21:13:20 at UTC-1
  // The lines are not in time order: the paste and verb events come after later ones. The two
  // blank lines at the end, one of spaces and one empty, do not enter the line count.
  write_journal(
      line("input", sid('A'), 0, insert("typed-self", "ab")) +              // 1969-12-31 locally
      line("input", sid('A'), t, insert("typed-self", "x")) +               // first span
      line("input", sid('A'), t + 1800000, insert("typed-self", "x")) +     // a gap of 30 minutes joins
      line("input", sid('A'), t + 3600001, insert("dictated-self", "x")) +  // one more ms does not
      line("paste", sid('A'), t + 60000,
           insert("pasted-ai", "Intro") + R"(,"runs":[{"len":2,"tag":"pasted-ai"},{"len":3,"tag":"pasted-human"}])") +
      // Runs that do not add up: a bad line, counted under its "src".
      line("paste", sid('A'), t + 70000,
           insert("pasted-reference", "abcde") + R"(,"runs":[{"len":1,"tag":"pasted-ai"}])") +
      // A verb carries no source: its added characters are unknown.
      line("verb", sid('A'), t + 80000, insert("typed-self", "xyz", 0, 2)) +
      line("reclass", sid('A'), t, R"(,"src":"pasted-ai","from":0,"to":1)") + "\xC3\n" + "  \xFF \n" + "   \n" + "\n");
  // Ten lines are eight events and two that are not UTF-8; those two and the paste with wrong runs
  // make three bad ones. That paste still adds its 5 characters as pastedReference. The verb
  // replaces 2 characters with 3, giving deleted 2 and unknown 3, and the reclass adds nothing.
  // From t + 1800000 to t + 3600001 is 1800001 ms, which opens the second session.
  const RawAnswer answer = fine(
      R"({"days":[)"
      R"({"date":"1969-12-31","added":{"typedSelf":2,"movedSelf":0,"dictatedSelf":0,"pastedAi":0,"pastedHuman":0,"pastedReference":0,"pastedExternal":0,"unknown":0},"deleted":0,"firstTs":0,"lastTs":0,"sessions":1},)"
      R"({"date":"2023-11-14","added":{"typedSelf":2,"movedSelf":0,"dictatedSelf":1,"pastedAi":2,"pastedHuman":3,"pastedReference":5,"pastedExternal":0,"unknown":3},"deleted":2,"firstTs":1700000000000,"lastTs":1700003600001,"sessions":2})"
      R"(],"lines":10,"badLines":3})");
  // At -60 the timestamp 0 falls at 23:00 on the day before, so it gets a day of its own. The
  // second call finds the journal unchanged and must not add the same events again.
  expect_answer(diary(-60), answer);
  expect_answer(diary(-60), answer);
}

// Each plant would cause trouble if simply opened and read: a FIFO without a writer blocks the
// reader, and /dev/zero has no end. The commands must refuse it from the kind of file they find.
TEST_F(JournalCommandsTest, WhatIsNoRegularFileAtTheJournalPathFailsAtOnceInBothReadersAndTheAppend) {
  std::filesystem::create_directories(sidecar(doc()));
  const std::string path = journal(doc()).string();
  // The target of the third plant is an ordinary file with a valid JSON line, so the link itself
  // is the reason for the refusal.
  std::ofstream(std::filesystem::path(world_.dir.path()) / "elsewhere.jsonl") << "{}\n";
  // Error 40 is ELOOP on Linux. An open with O_NOFOLLOW reports it for a single symbolic link at
  // the end of the path, so no actual loop is needed.
  const std::string loop = "Too many levels of symbolic links (os error 40)";
  struct Plant {
    std::string_view name;
    std::function<void()> make;
    std::string text;
  };
  const Plant plants[] = {
      {"fifo", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, "not a regular file"},
      {"link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", path); }, loop},
      {"link to a file",
       [&] { std::filesystem::create_symlink(std::filesystem::path(world_.dir.path()) / "elsewhere.jsonl", path); },
       loop},
  };
  for (const Plant& plant : plants) {
    SCOPED_TRACE(plant.name);
    // This deletes the link and not its target, and does nothing on the first round, when the path
    // is still free.
    std::filesystem::remove(path);
    plant.make();
    const std::string detail = "cannot read journal: " + plant.text;
    expect_answer(provenance(), refused(json{{"code", "read-failed"}, {"detail", detail}}.dump()));
    expect_answer(diary(), refused(json{{"code", "read-failed"}, {"detail", detail}}.dump()));
    // A failed read must leave no ledger in either cache, or a later call could answer from one
    // that does not match the path.
    EXPECT_FALSE(provenance_ledger_cache().slot.lock()->has_value());
    EXPECT_FALSE(diary_ledger_cache().slot.lock()->has_value());
    // The plant's name serves as the batch id, so each round is a new batch and reaches the append
    // instead of being answered from the registry. The error code is compared, while the detail
    // text is left open.
    const RawAnswer batch = append({{"id", std::string(plant.name)}, {"events", json::array({1})}});
    EXPECT_FALSE(batch.ok);
    EXPECT_EQ(json::parse(batch.text)["code"], "write-failed");
  }
}

TEST_F(JournalCommandsTest, AReadThatThrowsIsAnInternalPanicAndTheNextReadStartsOver) {
  write_journal(line("input", sid('B'), 1000, insert("typed-self", "Fir")));
  // These reads leave a folded ledger in each command's cache. The line appended next gives both
  // commands new bytes to read, so the fault below has a read to hit.
  const RawAnswer first_provenance = provenance();
  const RawAnswer first_diary = diary();
  write_journal(line("input", sid('B'), 2000, insert("typed-self", "st")), true);
  const uint64_t size = std::filesystem::file_size(journal(doc()));
  for (std::string_view command : {kProvenance, kDiary}) {
    SCOPED_TRACE(command);
    {
      ScopedFaultPlan plan;
      // The hook throws from inside the read, with error set to 0, so the call ends by an
      // exception and not by an ordinary I/O error.
      plan.add({.op = FileOp::Read, .path_part = "journal.jsonl", .error = 0, .on_fire = [] {
                  throw std::runtime_error("torn read");
                }});
      const RawAnswer panicked = command == kProvenance ? provenance() : diary();
      // The exception must not escape the handler: it becomes an internal-panic answer made of the
      // command's name and the exception's text.
      expect_answer(panicked,
                    refused(json{{"code", "internal-panic"}, {"detail", std::string(command) + ": torn read"}}.dump()));
    }
    // The throw happened while the cache's slot was locked, which poisons that mutex. The document
    // state must stay unpoisoned, so a failed journal read does not spread to it.
    EXPECT_TRUE(command == kProvenance ? provenance_ledger_cache().slot.is_poisoned()
                                       : diary_ledger_cache().slot.is_poisoned());
    EXPECT_FALSE(world_.doc_state->is_poisoned());
    // The next read folds the whole journal again.
    ScopedFaultPlan plan;
    // The plan in force now has no fault and serves as a log of the file operations.
    const RawAnswer again = command == kProvenance ? provenance() : diary();
    EXPECT_TRUE(again.ok) << again.text;
    // The second event is now included, so the answer must differ from the one given before the
    // line was appended.
    EXPECT_NE(again.text, command == kProvenance ? first_provenance.text : first_diary.text);
    uint64_t read = 0;
    for (const auto& call : plan.log()) {
      if (call.op == FileOp::Read) read += call.bytes;
    }
    // The bytes read add up to the whole file. A reader that had kept the old ledger and resumed
    // after the first line would have read just the second one.
    EXPECT_EQ(read, size);
  }
}

TEST(CurrentBodyLengthsTest, EveryReachableBodyInUtf16Units) {
  std::string text = "\xF0\x9F\x98\x80 root\n# Book <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0A -->\n";
  // The body keeps growing, so each section's is longer than the last and a length stored under
  // the wrong id shows up.
  std::string body;
  for (int i = 0; i < 40; ++i) {
    // The three pieces differ in UTF-8 bytes and UTF-16 units: 3 bytes for 1 unit, 5 for 3, and 3
    // for 2. Three sections therefore add 11 bytes but 6 units, so counting bytes fails, and
    // counting code points, which gives 5, fails too.
    body += i % 3 == 0 ? "\xE4\xB8\xAD" : i % 3 == 1 ? "a\xF0\x9F\x98\x80" : "\xC3\xA9z";
    // Starting at 10 keeps the number at two digits for all 40 sections, 10 to 49, so the ids have
    // equal length and do not repeat.
    text += "## S" + std::to_string(i) + " <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ" + std::to_string(10 + i) + " -->\n" +
            body + "\n";
  }
  auto loaded = store::load_document_model("/tmp/Book.md", "/tmp/Book.md", text);
  ASSERT_TRUE(loaded);
  const document::Document& model = loaded->doc.model;
  const CurrentBodyLengths lengths = current_body_lengths(model);
  EXPECT_EQ(lengths.size(), model.subtree_ids("root").size());
  // The section ids start with a digit, which sorts before the letter r, so root comes last, as it
  // does in the provenance report.
  EXPECT_EQ(lengths.rbegin()->first, "root");
  // Each length is checked against a separate count over that node's own body text.
  for (const auto& [id, units] : lengths) EXPECT_EQ(units, base::utf16_len(model.node(id)->body.view())) << id;
}

}  // namespace
}  // namespace scrivlane::journal::commands
