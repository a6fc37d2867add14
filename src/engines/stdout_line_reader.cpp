/*
 * Cuts a byte stream into lines through one fixed buffer. The bytes from `start_` to `end_` have
 * been read but not handed out, and they carry over to the next call, so one reader must serve a
 * descriptor throughout. `StdoutLines` adds the ownership of the descriptor. Once `eof_` is set,
 * no further read is made.
 */
#include "engines/stdout_line_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "base/utf.h"

namespace scrivlane::engines {

LineItem::Kind BufferedLineReader::read_line_into(std::string& line) {
  line.clear();
  // Tells an empty line from the end: a lone line feed gives a Line with no text, no bytes at all
  // give End.
  bool got = false;
  bool ended = false;  // by a line feed, not by the end of input
  while (true) {
    if (start_ < end_) {
      got = true;
      const void* nl = std::memchr(buffer_ + start_, '\n', end_ - start_);
      if (nl != nullptr) {
        size_t at = static_cast<size_t>(static_cast<const char*>(nl) - buffer_);
        line.append(buffer_ + start_, at - start_);
        start_ = at + 1;
        ended = true;
        break;
      }
      line.append(buffer_ + start_, end_ - start_);
      start_ = end_ = 0;
    }
    if (eof_) break;
    ssize_t n = ::read(fd_, buffer_, sizeof buffer_);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EBADF) {
      eof_ = true;
      // Replaces the bytes of a line that was still incomplete.
      line.assign(read_failure_);
      return LineItem::Kind::ReadError;
    }
    if (n <= 0) {
      eof_ = true;
      continue;
    }
    start_ = 0;
    end_ = static_cast<size_t>(n);
  }
  if (!got) return LineItem::Kind::End;
  // Only a carriage return before the line feed belongs to the line's end; a last line without a
  // line feed keeps it.
  if (ended && !line.empty() && line.back() == '\r') line.pop_back();
  // Checked on the whole line, as a character may be split between two reads. `eof_` is left
  // alone, so the next call continues with the following line.
  if (!base::is_valid_utf8(line)) {
    line.assign(kNotUtf8Text);
    return LineItem::Kind::ReadError;
  }
  return LineItem::Kind::Line;
}

LineItem BufferedLineReader::read_line() {
  LineItem item;
  item.kind = read_line_into(item.text);
  if (item.kind == LineItem::Kind::End) item.text.clear();
  return item;
}

namespace {

class StdoutLines final : public LineSource {
 public:
  explicit StdoutLines(int fd) : fd_(fd), reader_(fd, "failed to read the engine output") {}
  ~StdoutLines() override {
    if (fd_ >= 0) ::close(fd_);
  }
  LineItem next() override { return reader_.read_line(); }

 private:
  int fd_;
  BufferedLineReader reader_;
};

}  // namespace

std::unique_ptr<LineSource> stdout_line_reader(int fd) { return std::make_unique<StdoutLines>(fd); }

}  // namespace scrivlane::engines
