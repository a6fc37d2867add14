#include "engines/stream_event_scan.h"

#include <string>

#include <gtest/gtest.h>

namespace scrivlane::engines {
namespace {

std::string delta_line(const std::string& text_member) {
  return R"({"type":"stream_event","event":{"type":"content_block_delta","index":0,"delta":{"type":"text_delta",)" +
         text_member + R"(}},"session_id":"s","parent_tool_use_id":null})";
}

// Each case is what the general parse and the line handler make of the line: the fast reading
// answers the same or leaves the line to them.
TEST(StreamEventScan, AnswersAsTheGeneralParseOrLeavesTheLine) {
  using enum StreamEventScan;
  struct Case {
    std::string line;
    StreamEventScan scan;
    std::string text;
  } cases[] = {
      {delta_line(R"("text":"Hi")"), TextDelta, "Hi"},
      {delta_line(R"("text":"q\"b\\s\/\b\f\n\r\t\u00e9\u4e2d\ud83d\ude00")"), TextDelta,
       "q\"b\\s/\b\f\n\r\t\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80"},
      {delta_line(R"("text":"中文 — ok")"), TextDelta, "中文 — ok"},
      {delta_line(R"("text":7)"), TextDelta, ""},
      {delta_line(R"("other":[1,-2,{"a":[true,false,null]}])"), TextDelta, ""},
      // Member names are compared decoded, values too.
      {R"({"t\u0079pe":"stream\u005fevent","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"x"}}})",
       TextDelta, "x"},
      {"  \t" + delta_line(R"("text":"ws")") + " \r\n", TextDelta, "ws"},
      // Other streaming events, and deltas that are no text, give nothing.
      {R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"thinking_delta","thinking":"t"}}})",
       Nothing, ""},
      {R"({"type":"stream_event","event":{"type":"message_start","message":{"id":"m","usage":{"input_tokens":12}}}})",
       Nothing, ""},
      {R"({"type":"stream_event","event":"content_block_delta"})", Nothing, ""},
      {R"({"type":"stream_event","event":{"type":"content_block_delta","delta":[]}})", Nothing, ""},
      {R"({"type":"stream_event"})", Nothing, ""},
      // Left to the general parse: other types, repeated looked-up members (the last one wins
      // there), floating point, malformed or not UTF-8 text, deep nesting.
      {R"({"type":"assistant","message":{}})", NotTaken, ""},
      {R"({"event":{},"type":7})", NotTaken, ""},
      {R"({"type":"stream_event","type":"stream_event"})", NotTaken, ""},
      {delta_line(R"("text":"a","text":"b")"), NotTaken, ""},
      {R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"a"},"delta":{}}})",
       NotTaken, ""},
      {delta_line(R"("text":"a","x":1.5)"), NotTaken, ""},
      {delta_line(R"("text":"a","x":1e400)"), NotTaken, ""},
      {delta_line(R"("text":"a","x":01)"), NotTaken, ""},
      {delta_line(R"("text":"\ud800")"), NotTaken, ""},
      {delta_line(R"("text":"\udc00x")"), NotTaken, ""},
      {delta_line(R"("text":"\x")"), NotTaken, ""},
      {delta_line("\"text\":\"a\tb\""), NotTaken, ""},
      {delta_line("\"text\":\"\xff\""), NotTaken, ""},
      {delta_line(R"("text":"a")") + " x", NotTaken, ""},
      {delta_line(R"("text":"a")").substr(1), NotTaken, ""},
      {"[" + delta_line(R"("text":"a")") + "]", NotTaken, ""},
      {delta_line(R"("x":)" + std::string(100, '[') + std::string(100, ']')), NotTaken, ""},
      {std::string("{\"type\":\"stream_event\"}\0", 24), NotTaken, ""},
  };
  for (const Case& c : cases) {
    std::string text = "unchanged";
    EXPECT_EQ(scan_stream_event_line(c.line, text), c.scan) << c.line;
    if (c.scan == TextDelta) {
      EXPECT_EQ(text, c.text) << c.line;
    }
  }
}

}  // namespace
}  // namespace scrivlane::engines
