#include "engines/stdout_line_reader.h"

#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/child_process.h"

namespace scrivlane::engines {
namespace {

// Every item of the source over a pipe that holds `bytes`, up to and including the first end;
// the end once more after it.
std::vector<LineItem> read_all(const std::string& bytes) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  EXPECT_TRUE(platform::write_all(fds[1], bytes));
  ::close(fds[1]);
  auto source = stdout_line_reader(fds[0]);
  std::vector<LineItem> out;
  while (true) {
    out.push_back(source->next());
    if (out.back().kind == LineItem::Kind::End) break;
  }
  out.push_back(source->next());
  return out;
}

TEST(StdoutLineReader, LinesBadLinesAndTheEnd) {
  const LineItem end = LineItem::end();
  const LineItem bad = LineItem::read_error(std::string(kNotUtf8Text));
  struct Case {
    std::string bytes;
    std::vector<LineItem> items;
  } cases[] = {
      {"", {end, end}},
      {"a\r\n\nb", {LineItem::line("a"), LineItem::line(""), LineItem::line("b"), end, end}},
      // A line that is not UTF-8 is a read error; the reader itself goes on.
      {"\xff\n{}\n", {bad, LineItem::line("{}"), end, end}},
      // A character cut by the line's end is not UTF-8 either.
      {"\xe2\x80\n", {bad, end, end}},
      {std::string(20'000, 'x') + "\nz", {LineItem::line(std::string(20'000, 'x')), LineItem::line("z"), end, end}},
  };
  for (const Case& c : cases) EXPECT_EQ(read_all(c.bytes), c.items) << c.bytes.substr(0, 20);
}

}  // namespace
}  // namespace scrivlane::engines
