#include "engines/api_engine.h"

#include <unistd.h>

#include <gtest/gtest.h>

namespace scrivlane::engines {
namespace {

// Every line the reader gives for `input`, the end as "<end>" and a failure as "<failed: …>".
std::vector<std::string> lines_of(std::string_view input) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  EXPECT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(fds[1]);
  StdinLineReader reader(fds[0]);
  std::vector<std::string> out;
  while (true) {
    auto next = reader.read_stdin_line();
    if (auto* line = std::get_if<std::string>(&next)) {
      out.push_back(*line);
      continue;
    }
    if (auto* failure = std::get_if<std::string_view>(&next)) out.push_back("<failed: " + std::string(*failure) + ">");
    if (std::holds_alternative<StdinLineReader::End>(next)) out.push_back("<end>");
    break;
  }
  ::close(fds[0]);
  return out;
}

TEST(StdinLineReaderTest, LineEnds) {
  struct Case {
    std::string input;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"", {"<end>"}},
      {"\n", {"", "<end>"}},
      {"a\nb", {"a", "b", "<end>"}},
      {"a\r\nb\r\n", {"a", "b", "<end>"}},
      // One carriage return before the line feed is the line's end, a second one is text.
      {"a\r\r\n", {"a\r", "<end>"}},
      // A last line without a line feed keeps its carriage return.
      {"a\r\nb\r", {"a", "b\r", "<end>"}},
      {"\r", {"\r", "<end>"}},
      {"ok\n\xff\n", {"ok", "<failed: stream did not contain valid UTF-8>"}},
      {std::string(20'000, 'x') + "\r\n", {std::string(20'000, 'x'), "<end>"}},
  };
  for (const Case& c : cases) EXPECT_EQ(lines_of(c.input), c.lines) << c.input.substr(0, 20);
}

}  // namespace
}  // namespace scrivlane::engines
