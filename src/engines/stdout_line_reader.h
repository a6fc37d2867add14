// Reading an engine's output, or the API child's input, one line at a time through one 8 KiB
// buffer. The Claude CLI's and the API child's standard output, the API child's standard input
// and the Codex app server's output are all read with it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "engines/line_source.h"

namespace scrivlane::engines {

inline constexpr std::string_view kNotUtf8Text = "stream did not contain valid UTF-8";

// Lines of a descriptor it does not own. A line is the bytes up to a line feed, without it and
// without one carriage return right before it; a last line without a line feed counts and keeps
// a carriage return at its end. A line that is not UTF-8 is a read error ("stream did not
// contain valid UTF-8"); reading may go on after it. A failed read is a read error with
// `read_failure_text`, and the end afterwards; a descriptor closed under the reader (EBADF) is the
// end. Interrupted reads are repeated. Used by one thread.
class BufferedLineReader {
 public:
  BufferedLineReader(int fd, std::string_view read_failure_text) : fd_(fd), read_failure_(read_failure_text) {}
  BufferedLineReader(const BufferedLineReader&) = delete;
  BufferedLineReader& operator=(const BufferedLineReader&) = delete;

  // The next item, blocking until a line is complete; after the end, the end again.
  LineItem read_line();
  // As read_line, into `line` (whose buffer is reused): Line with `line` set, else the kind, with
  // `line` holding the error text of a ReadError.
  LineItem::Kind read_line_into(std::string& line);

 private:
  int fd_;
  std::string_view read_failure_;
  char buffer_[8192];
  size_t start_ = 0;
  size_t end_ = 0;
  bool eof_ = false;
};

// The line source over an engine child's standard output, owning `fd` (closed when the source is
// dropped). Its read failure text is "failed to read the engine output".
std::unique_ptr<LineSource> stdout_line_reader(int fd);

}  // namespace scrivlane::engines
