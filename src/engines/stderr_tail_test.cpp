#include "engines/stderr_tail.h"

#include <unistd.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/child_process.h"

namespace scrivlane::engines {
namespace {

std::string collect(const std::string& bytes) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  EXPECT_TRUE(platform::write_all(fds[1], bytes));
  ::close(fds[1]);
  auto tail = std::make_shared<StderrTail>();
  collect_stderr_tail(tail, fds[0]);
  return copy_stderr_tail(*tail);
}

TEST(StderrTail, KeepsTheLastTwoThousandBytesOfWholeCharacters) {
  const std::string e_acute = "\xc3\xa9";  // two bytes
  struct Case {
    std::string bytes;
    std::string tail;
  } cases[] = {
      {"one\r\ntwo\n", "one\ntwo\n"},
      {"no line end", "no line end\n"},
      // One line of 5,000 bytes: its last 1,999 bytes and the added line feed.
      {std::string(3000, 'a') + std::string(2000, 'b'), std::string(1999, 'b') + "\n"},
      // The cut falls on the second byte of a character: the tail starts at the next one.
      {"x" + e_acute + std::string(1998, 'c') + "\n", std::string(1998, 'c') + "\n"},
      {e_acute + std::string(1997, 'c') + "\n", e_acute + std::string(1997, 'c') + "\n"},
      // A line that is not UTF-8 ends the collection; nothing after it is kept.
      {"kept\nbad \xff\nlost\n", "kept\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(collect(c.bytes), c.tail) << c.bytes.substr(0, 20);
}

}  // namespace
}  // namespace scrivlane::engines
