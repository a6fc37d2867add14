/*
 * Runs the event reader on bodies made of chosen pieces, with no network. `run` joins a
 * pieces_reader, a line sink and a recording handler, and returns the events, the printed lines
 * and the result for comparison. The cases cover how lines become events, which text each failure
 * carries, where the size limit falls, and when the keep-alive line is due, the last on a manual
 * clock.
 */
#include "engines/event_stream.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

namespace scrivlane::engines {
namespace {

// A body given in the pieces of `pieces`, then an end (or a failure when `fail` is set).
BodyReader pieces_reader(std::vector<std::string> pieces, std::string fail = {}) {
  struct Cursor {
    std::vector<std::string> list;
    size_t piece = 0;
    size_t offset = 0;
  };
  // A std::function must be copyable, so the position lives behind a shared pointer and copies of
  // the reader go on from the same place.
  auto cursor = std::make_shared<Cursor>(Cursor{std::move(pieces)});
  return [cursor, fail](char* buffer, size_t capacity) -> TurnResult<size_t> {
    Cursor& c = *cursor;
    // Used-up and empty pieces are skipped here, because a count of 0 would tell the reader that
    // the body has ended.
    while (c.piece < c.list.size() && c.offset == c.list[c.piece].size()) {
      ++c.piece;
      c.offset = 0;
    }
    if (c.piece == c.list.size()) {
      // The failure comes after the last piece, in place of the end of the body.
      if (!fail.empty()) return std::unexpected(fail);
      return size_t{0};
    }
    size_t n = std::min(capacity, c.list[c.piece].size() - c.offset);
    std::memcpy(buffer, c.list[c.piece].data() + c.offset, n);
    c.offset += n;
    return n;
  };
}

struct StreamRun {
  std::vector<std::string> events;
  std::vector<base::Json> lines;
  TurnResult<void> result;
};

StreamRun run(std::vector<std::string> pieces, const base::Clock& clock = OutputClock::monotonic(),
              std::string fail = {}) {
  StreamRun r;
  LineSink sink([&](const base::Json& v) { r.lines.push_back(v); });
  OutputClock out(clock);
  r.result = read_event_stream(pieces_reader(std::move(pieces), fail), out, sink,
                               [&](std::string_view data) -> TurnResult<void> {
                                 r.events.emplace_back(data);
                                 // The data "stop" is recorded first and then refused, so a test
                                 // can see that the handler was reached.
                                 if (data == "stop") return std::unexpected("handler stopped");
                                 return {};
                               });
  return r;
}

TEST(ReadEventStreamTest, DataLines) {
  struct Case {
    std::string body;
    std::vector<std::string> events;
  };
  // A lone "data:" yields no event, yet after "a" it adds the joining line feed. Only one space
  // after the colon is removed, field names are case-sensitive, and "[DONE]" is ordinary data to
  // the reader.
  const Case cases[] = {
      {"data:x\n\ndata: x\n\ndata:  x\n\n", {"x", "x", " x"}},
      {"data: a\ndata: b\n\n", {"a\nb"}},
      {"data:\n\ndata: a\ndata:\n\n", {"a\n"}},
      {"data: a\r\r\n\r\r\ndata: b\n", {"a", "b"}},  // carriage returns only: a blank line; no blank line at the end
      {"event: x\nid: 3\n: comment\nDATA: no\n\n\n", {}},
      {"data: [DONE]\n\ndata: after\n\n", {"[DONE]", "after"}},
  };
  for (const Case& c : cases) {
    // Whole, and byte by byte, the events are the same.
    std::vector<std::string> bytes;
    // One-byte pieces force lines to be gathered across reads, where the whole body lets them be
    // handled in place.
    for (char ch : c.body) bytes.emplace_back(1, ch);
    for (auto pieces : {std::vector<std::string>{c.body}, bytes}) {
      StreamRun r = run(pieces);
      ASSERT_TRUE(r.result) << c.body;
      EXPECT_EQ(r.events, c.events) << c.body;
    }
  }
}

TEST(ReadEventStreamTest, Failures) {
  StreamRun bad = run({"data: ok\n\ndata: \xff\n\n"});
  ASSERT_FALSE(bad.result);
  EXPECT_EQ(bad.result.error(), "The connection dropped: stream did not contain valid UTF-8");
  // The event completed before the bad line has already been handed on; a later failure does not
  // take it back.
  EXPECT_EQ(bad.events, std::vector<std::string>{"ok"});

  StreamRun cut = run({"data: partial\n"}, OutputClock::monotonic(), "connection reset");
  ASSERT_FALSE(cut.result);
  EXPECT_EQ(cut.result.error(), "The connection dropped: connection reset");
  EXPECT_TRUE(cut.events.empty()) << "data still in the buffer is dropped";

  // A failing handler ends the reading with its own text, also for the last event.
  for (std::string body : {"data: a\n\ndata: stop\n\ndata: b\n\n", "data: a\n\ndata: stop"}) {
    // In the first body the handler fails at a blank line and "b" is never delivered. In the
    // second the failure comes from the data left at the end of the body.
    StreamRun stopped = run({body});
    ASSERT_FALSE(stopped.result);
    EXPECT_EQ(stopped.result.error(), "handler stopped");
    EXPECT_EQ(stopped.events, (std::vector<std::string>{"a", "stop"}));
  }
}

TEST(ReadEventStreamTest, LineAndEventBound) {
  std::string mib(1 << 20, 'a');
  // A line without a line feed that grows past 64 MiB, and an event of many lines that does.
  std::vector<std::string> long_line(65, mib);
  // 64 pieces fill the limit exactly and are accepted; the first bytes of the 65th go over it.
  StreamRun line = run(long_line);
  ASSERT_FALSE(line.result);
  EXPECT_EQ(line.result.error(), "The connection dropped: event larger than 64 MiB");
  std::vector<std::string> many(65, "data: " + mib + "\n");
  // Each line is far below the limit, but the joined data counts its line feeds too: 64 lines make
  // 64 MiB plus 63 bytes, so the 64th line already fails.
  StreamRun event = run(many);
  ASSERT_FALSE(event.result);
  EXPECT_EQ(event.result.error(), "The connection dropped: event larger than 64 MiB");
}

TEST(ReadEventStreamTest, KeepAliveOnlyWhenTheIntervalPassed) {
  base::ManualClock clock(1'000'000);
  LineSink none([](const base::Json&) {});
  std::vector<base::Json> lines;
  LineSink sink([&](const base::Json& v) { lines.push_back(v); });
  OutputClock out(clock);
  keep_alive_check(out, sink);
  EXPECT_TRUE(lines.empty());
  clock.advance(9'999);
  keep_alive_check(out, sink);
  EXPECT_TRUE(lines.empty());
  clock.advance(1);
  keep_alive_check(out, sink);
  // The call before it moved `last_ms` to 1'010'000, so this one finds no time passed and prints
  // nothing.
  keep_alive_check(out, sink);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(compact_json(lines[0]), "{}");
  EXPECT_EQ(out.last_ms, 1'010'000);
}

}  // namespace
}  // namespace scrivlane::engines
