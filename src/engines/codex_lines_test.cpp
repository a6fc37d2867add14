/*
 * Checks the translation of Codex messages into stream-json lines at three levels. The table tests
 * feed message sequences to one turn state and compare the lines, since what a message gives
 * depends on the turn and items seen before it. The fast reading is then compared with the full
 * parse from equal starting states. The last tests run a small shell child through the client
 * handshake and read CodexLines to its end. Lines are compared as exact text, so the helpers below
 * spell the expected JSON with its members in sorted order.
 */
#include "engines/codex_lines.h"

#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace scrivlane::engines {
namespace {

// Compared character by character with the output: the same object with its members in another
// order would not match.
constexpr const char* kDone = R"({"is_error":false,"type":"result"})";
// The text is pasted between the quotes unescaped, so a caller must pass it already in JSON form.
std::string assistant(const std::string& text) {
  return R"({"message":{"content":[{"text":")" + text + R"(","type":"text"}]},"type":"assistant"})";
}
std::string failed(const std::string& text) {
  return R"({"errors":[")" + text + R"("],"is_error":true,"type":"result"})";
}
// Unlike assistant(), this takes a whole JSON value with its own quotes, so a case can expect null
// or an object where the delta is no text.
std::string delta(const std::string& value) {
  return R"({"event":{"delta":{"text":)" + value +
         R"(,"type":"text_delta"},"type":"content_block_delta"},"type":"stream_event"})";
}
// The query is a whole JSON value too: a search item without a query is expected as null.
std::string search(const std::string& value) {
  return R"({"message":{"content":[{"input":{"query":)" + value +
         R"(},"name":"WebSearch","type":"tool_use"}]},"type":"assistant"})";
}
// The thread is fixed to "th", the one the test states are made with, so these messages pass the
// thread check. Empty params add no comma, which keeps the JSON valid.
std::string on(const std::string& method, const std::string& params) {
  return R"({"method":")" + method + R"(","params":{"threadId":"th")" + (params.empty() ? "" : "," + params) + "}}";
}
// The turn id is a raw JSON value, so started("7") gives a number where a text id is expected.
std::string started(const std::string& turn) { return on("turn/started", R"("turn":{"id":)" + turn + "}"); }
// Here the turn is plain text and gets its quotes, while the rest follows a comma and so must hold
// at least one member.
std::string in_turn(const std::string& method, const std::string& turn, const std::string& rest) {
  return on(method, R"("turnId":")" + turn + R"(",)" + rest);
}

// The expected lines form one flat list, not one entry per message. A failed turn gives two lines,
// so the case of turn ends has 8 messages and 11 lines: five single ones and three pairs.
TEST(TranslateCodexMessage, MessageSequencesGiveTheirLines) {
  struct Case {
    const char* what;
    std::vector<std::string> messages;
    std::vector<std::string> lines;  // every line of every message, in order
  };
  // The order of messages within a case matters. For example, "m1" completed twice in turn T gives
  // its text and then "{}", but gives text again in turn U, because the new turn forgets the items
  // given out. An agent message without text still gives an empty assistant line, while one
  // without an id gives "{}". Starting a turn with id 7 drops the running turn T, so the later
  // delta and completion of T give "{}". Among error answers, ids 3 and 4 fail the turn, but 1, 2
  // and 3.5 do not.
  const std::vector<Case> cases = {
      {"not JSON or blank", {"", "  ", "oops", "{\"a\":1} x"}, {"{}", "{}", "{}", "{}"}},
      {"another thread, no thread, an answer",
       {R"({"method":"turn/started","params":{"threadId":"other","turn":{"id":"T"}}})",
        R"({"method":"turn/started","params":{"turn":{"id":"T"}}})", R"({"id":2,"result":{}})",
        in_turn("item/agentMessage/delta", "T", R"("delta":"x")")},
       {"{}", "{}", "{}", "{}"}},
      {"deltas before a turn or of an earlier turn",
       {in_turn("item/agentMessage/delta", "T", R"("delta":"early")"), started(R"("T1")"),
        on("turn/completed", R"("turn":{"id":"T1","status":"completed"})"), started(R"("T2")"),
        in_turn("item/agentMessage/delta", "T1", R"("delta":"late")")},
       {"{}", "{}", kDone, "{}", "{}"}},
      {"one agent message: deltas, its whole text once, again in the next turn",
       {started(R"("T")"), in_turn("item/agentMessage/delta", "T", R"("delta":"Hel")"),
        in_turn("item/agentMessage/delta", "T", R"("delta":"lo \"x\"")"),
        in_turn("item/completed", "T", R"("item":{"type":"agentMessage","id":"m1","text":"Hello"})"),
        in_turn("item/completed", "T", R"("item":{"type":"agentMessage","id":"m1","text":"Hello"})"),
        on("turn/completed", R"("turn":{"id":"T","status":"completed"})"), started(R"("U")"),
        in_turn("item/completed", "U", R"("item":{"type":"agentMessage","id":"m1","text":"Again"})")},
       {"{}", delta(R"("Hel")"), delta(R"("lo \"x\"")"), assistant("Hello"), "{}", kDone, "{}", assistant("Again")}},
      {"values copied whatever their type; items of other kinds",
       {started(R"("T")"), in_turn("item/agentMessage/delta", "T", R"("delta":{"b":1,"a":[2]})"),
        in_turn("item/agentMessage/delta", "T", R"("other":1)"),
        in_turn("item/completed", "T", R"("item":{"type":"agentMessage","id":"m2"})"),
        in_turn("item/completed", "T", R"("item":{"type":"agentMessage"})"),
        in_turn("item/completed", "T", R"("item":{"type":"reasoning","id":"r"})"),
        in_turn("item/started", "T", R"("item":{"type":"webSearch","query":"rain"})"),
        in_turn("item/started", "T", R"("item":{"type":"webSearch"})"),
        in_turn("item/started", "T", R"("item":{"type":"commandExecution"})"),
        in_turn("item/updated", "T", R"("item":{"type":"agentMessage","id":"m3"})")},
       {"{}", delta(R"({"a":[2],"b":1})"), delta("null"), assistant(""), "{}", "{}", search(R"("rain")"),
        search("null"), "{}", "{}"}},
      {"turn ends: another id, failed with and without a message, a status that is no text",
       {started(R"("T")"), on("turn/completed", R"("turn":{"id":"X","status":"completed"})"),
        on("turn/completed", R"("turn":{"id":"T","status":"failed","error":{"message":"quota"}})"),
        in_turn("item/agentMessage/delta", "T", R"("delta":"after")"), started(R"("U")"),
        on("turn/completed", R"("turn":{"id":"U","status":"interrupted"})"), started(R"("V")"),
        on("turn/completed", R"("turn":{"id":"V","status":1,"error":{"message":""}})")},
       {"{}", "{}", assistant("quota"), failed("quota"), "{}", "{}", assistant("Codex stopped before finishing"),
        failed("Codex stopped before finishing"), "{}", assistant(""), failed("")}},
      {"a turn started without a text id leaves no turn",
       {started(R"("T")"), started("7"), in_turn("item/agentMessage/delta", "T", R"("delta":"x")"),
        on("turn/completed", R"("turn":{"id":"T","status":"completed"})")},
       {"{}", "{}", "{}", "{}"}},
      {"error answers to turn requests, with or without a turn",
       {R"({"id":3,"error":{"message":"busy"}})", R"({"id":4,"error":{}})", R"({"id":1,"error":{"message":"x"}})",
        R"({"id":2,"error":{"message":"x"}})", R"({"id":3.5,"error":{"message":"x"}})", R"({"id":5,"result":{}})"},
       {assistant("busy"), failed("busy"), assistant("Codex could not start the turn"),
        failed("Codex could not start the turn"), "{}", "{}", "{}", "{}"}},
  };
  for (const Case& c : cases) {
    // A fresh state for each case, so that no turn or emitted item leaks from one case into the
    // next.
    CodexTurnState state("th");
    std::vector<std::string> lines;
    for (const std::string& message : c.messages)
      for (const LineItem& item : translate_codex_message(state, message)) {
        // Only the text is collected below, so the kind is checked here; otherwise a read error
        // with the same text would pass as a line.
        EXPECT_EQ(item.kind, LineItem::Kind::Line) << c.what;
        lines.push_back(item.text);
      }
    EXPECT_EQ(lines, c.lines) << c.what;
  }
}

TEST(TranslateCodexMessage, TheTurnStateFollowsItsTable) {
  CodexTurnState state("th");
  translate_codex_message(state, started(R"("T")"));
  // The item has no text, yet its id is still remembered as given out, hence the size of 1 below.
  translate_codex_message(state, in_turn("item/completed", "T", R"("item":{"type":"agentMessage","id":"m"})"));
  EXPECT_EQ(state.turn_id, "T");
  EXPECT_EQ(state.emitted_items.size(), 1u);
  // A message for another thread and an error answer change nothing.
  translate_codex_message(state, R"({"method":"turn/started","params":{"threadId":"x","turn":{"id":"Z"}}})");
  // This answer gives the two lines of a failed turn, but the running turn stays until a turn
  // message changes it.
  translate_codex_message(state, R"({"id":3,"error":{}})");
  EXPECT_EQ(state.turn_id, "T");
  EXPECT_EQ(state.emitted_items.size(), 1u);
  // U starts while T was never completed: the start alone must replace the turn and empty the
  // emitted items.
  translate_codex_message(state, started(R"("U")"));
  EXPECT_EQ(state.turn_id, "U");
  EXPECT_TRUE(state.emitted_items.empty());
  // A read failure carries no message, so it comes back as a read error with its text and leaves
  // the turn running.
  auto failure = translate_codex_message(state, CodexReadFailure{"bad bytes"});
  EXPECT_EQ(failure, (std::vector<LineItem>{LineItem::read_error("bad bytes")}));
  EXPECT_EQ(state.turn_id, "U");
}

// The fast reading gives exactly the full parse's lines and state, or leaves the message to it;
// each case says whether the fast road takes it.
TEST(TranslateCodexMessage, TheFastReadingMatchesTheFullParse) {
  // Adds no turnId by itself, so that cases can give another turn, a number or a repeated member.
  auto d = [](const std::string& members) { return on("item/agentMessage/delta", members); };
  struct Case {
    std::optional<std::string> turn;  // the turn running
    std::string message;
    bool taken;
  } cases[] = {
      {"T", d(R"("turnId":"T","itemId":"m","delta":"word ")"), true},
      {"T", d(R"("turnId":"T","delta":"q\"b\\s\/\b\f\n\r\t\u00e9\u001f\u007f\u2028\ud83d\ude00 中")"), true},
      {"T", d("\"turnId\":\"T\",\"delta\":\"\x7f\xe2\x80\xa8\""), true},
      {"T", d(R"("turnId":"T","delta":"")"), true},
      {"T",
       R"(  {"jsonrpc":"2.0","params":{"delta":"x","turnId":"T","threadId":"th","n":[1,{"a":null}]},"method":"item/agentMessage/delta"} )",
       true},
      {"T", R"({"m\u0065thod":"item\/agentMessage\/delta","params":{"threadId":"\u0074h","turnId":"T","delta":"x"}})",
       true},
      // Decided as nothing: another thread, another turn, no turn running.
      {"T", R"({"method":"item/agentMessage/delta","params":{"threadId":"other","turnId":"T","delta":"x"}})", true},
      {"T", d(R"("turnId":"U","delta":"x")"), true},
      {std::nullopt, d(R"("turnId":"T","delta":"x")"), true},
      // Methods the translation does not read give nothing, whatever their members.
      {"T", R"({"method":"thread/tokenUsage/updated","params":{"threadId":"th","turnId":"T","delta":"x"}})", true},
      {"T", R"({"method":"account/updated"})", true},
      {"T", in_turn("item/updated", "T", R"("item":{"type":"agentMessage","id":"m3","text":"t"})"), true},
      {"T", R"({"method":"item\/agentMessage\/deltas","params":{"threadId":"th","turnId":"T","delta":"x"}})", true},
      // Left to the full parse.
      {"T", in_turn("item/started", "T", R"("item":{"type":"webSearch","query":"rain"})"), false},
      {"T", on("turn/completed", R"("turn":{"id":"T","status":"completed"})"), false},
      {"T", R"({"method":"turn\/started","params":{"threadId":"th","turn":{"id":"U"}}})", false},
      {"T", R"({"method":7,"params":{"threadId":"th","turnId":"T","delta":"x"}})", false},
      {"T", R"({"params":{"threadId":"th","turnId":"T","delta":"x"}})", false},
      {"T", R"({"id":5,"method":"account/updated"})", false},
      {"T", d(R"("turnId":"T","delta":{"b":1,"a":[2]})"), false},
      {"T", d(R"("turnId":"T")"), false},
      {"T", d(R"("turnId":7,"delta":"x")"), false},
      {"T", R"({"method":"item/agentMessage/delta","params":{"turnId":"T","delta":"x"}})", false},
      {"T", R"({"method":"item/agentMessage/delta","params":[]})", false},
      {"T", R"({"id":3,"method":"item/agentMessage/delta","params":{"threadId":"th","turnId":"T","delta":"x"}})",
       false},
      {"T",
       R"({"error":{"message":"m"},"method":"item/agentMessage/delta","params":{"threadId":"th","turnId":"T","delta":"x"}})",
       false},
      {"T", d(R"("turnId":"T","delta":"a","delta":"b")"), false},
      {"T", d(R"("turnId":"T","delta":"a","x":1.5)"), false},
      {"T", d(R"("turnId":"T","delta":"\ud800")"), false},
      {"T", d("\"turnId\":\"T\",\"delta\":\"a\tb\""), false},
      {"T", d("\"turnId\":\"T\",\"delta\":\"\xff\""), false},
      {"T", d(R"("turnId":"T","delta":"a")") + " x", false},
      {"T", started(R"("T")"), false},
      {"T", in_turn("item/completed", "T", R"("item":{"type":"agentMessage","id":"m1","text":"Hello"})"), false},
      {"T", "oops", false},
  };
  for (const Case& c : cases) {
    // Both roads change the state they are given, so each gets its own, starting equal; a
    // difference afterwards comes from the translation.
    CodexTurnState fast_state("th"), parsed_state("th");
    fast_state.turn_id = parsed_state.turn_id = c.turn;
    // Starting with one item already emitted makes a wrongly cleared set visible, which an empty
    // one would hide.
    fast_state.emitted_items = parsed_state.emitted_items = {"m0"};
    std::optional<std::vector<LineItem>> fast = translate_codex_message_fast(fast_state, c.message);
    std::vector<LineItem> parsed = translate_codex_message_parsed(parsed_state, c.message);
    // A message decided as nothing still counts as taken: it has a value holding the "{}" line,
    // whereas no value means the full parse must decide.
    EXPECT_EQ(fast.has_value(), c.taken) << c.message;
    if (fast) {
      EXPECT_EQ(*fast, parsed) << c.message;
      EXPECT_EQ(fast_state.turn_id, parsed_state.turn_id) << c.message;
      EXPECT_EQ(fast_state.emitted_items, parsed_state.emitted_items) << c.message;
    }
    // A third state is needed because the parsed one may have moved on: after the completed "m1"
    // it holds that id, and a second run from it would give "{}" instead of "Hello".
    CodexTurnState whole_state("th");
    whole_state.turn_id = c.turn;
    whole_state.emitted_items = {"m0"};
    EXPECT_EQ(translate_codex_message(whole_state, c.message), parsed) << c.message;
  }
}

// A child that answers "initialize", prints `stream` and exits.
platform::ChildProcess codex_printing(const std::string& stream) {
  // The two reads consume the client's handshake lines, with the answer to id 0 between them, so
  // the stream is printed only after the handshake. The stream becomes a printf format inside
  // single quotes: "\n" and "\377" arrive here as backslash text and printf turns them into bytes,
  // so it must hold no single quote and no stray percent sign.
  platform::ChildLaunch launch{
      .program = "sh",
      .args = {"-c", "read init; echo '{\"id\":0,\"result\":{}}'; read initialized; printf '" + stream + "'"},
      .stdin_mode = platform::ChildStream::Pipe,
      .stdout_mode = platform::ChildStream::Pipe,
      .stderr_mode = platform::ChildStream::Pipe};
  return std::move(platform::ChildProcess::spawn(launch).value());
}

TEST(CodexLines, TranslatesARecordedStreamOfARealChildThenEnds) {
  // The third line is the lone byte 0xFF, which is never valid UTF-8, placed before the turn's end
  // to show that reading goes on after it.
  auto child = codex_printing(
      R"({"method":"turn/started","params":{"threadId":"th","turn":{"id":"T"}}}\n)"
      R"({"method":"item/completed","params":{"threadId":"th","turnId":"T","item":{"type":"agentMessage","id":"m","text":"Hi"}}}\n)"
      R"(\377\n)"
      R"({"method":"turn/completed","params":{"threadId":"th","turn":{"id":"T","status":"completed"}}}\n)");
  auto client = CodexClient::start(child);
  ASSERT_TRUE(client) << client.error();
  // From here the test owns this descriptor and closes it itself at the end; the client reports -1
  // because it no longer has it.
  int input = client->take_input();
  ASSERT_GE(input, 0);
  EXPECT_EQ(client->stdin_fd(), -1);
  // Optional so that the source can be built inside the block below and outlive the client it came
  // from.
  std::optional<CodexLines> source;
  {
    CodexClient gone = std::move(*client);
    source.emplace(R"({"session_id":"th","subtype":"init","type":"system"})", gone.take_receiver(), "th");
  }  // the client gave both away: dropping it stops nothing
  CodexLines& lines = *source;

  std::vector<LineItem> got;
  // Seven reads: the init line, one for each of the four printed lines, and two ends, the second
  // showing that the end repeats.
  for (int i = 0; i < 7; ++i) got.push_back(lines.next());
  EXPECT_EQ(got, (std::vector<LineItem>{LineItem::line(R"({"session_id":"th","subtype":"init","type":"system"})"),
                                        LineItem::line("{}"), LineItem::line(assistant("Hi")),
                                        LineItem::read_error("stream did not contain valid UTF-8"),
                                        LineItem::line(kDone), LineItem::end(), LineItem::end()}));
  ::close(input);
  child.wait();
}

TEST(CodexLines, TheInitLineComesFirstEvenAfterCodexExited) {
  auto child = codex_printing("");
  auto client = CodexClient::start(child);
  ASSERT_TRUE(client) << client.error();
  // Waiting before the first read makes sure the child is gone, so the init line can only come
  // from the source itself.
  child.wait();
  CodexLines lines("init", client->take_receiver(), "th");
  // "init" is no JSON, yet it comes out unchanged: the init line is passed on without translation.
  EXPECT_EQ(lines.next(), LineItem::line("init"));
  EXPECT_EQ(lines.next(), LineItem::end());
  EXPECT_EQ(lines.next(), LineItem::end());
}

}  // namespace
}  // namespace scrivlane::engines
