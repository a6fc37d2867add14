/*
 * Drains an engine's error output line by line into one shared text of bounded size, which can be
 * copied while lines still arrive.
 */
#include "engines/stderr_tail.h"

#include <unistd.h>

#include "engines/stdout_line_reader.h"

namespace scrivlane::engines {

void append_stderr_line(std::string& tail, std::string_view line) {
  tail.append(line);
  tail.push_back('\n');
  if (tail.size() <= kStderrTailBytes) return;
  // With 2,005 bytes the cut starts at 5. Moving it past a split character leaves the tail
  // slightly under the limit.
  size_t cut = tail.size() - kStderrTailBytes;
  // Continuation bytes (10xxxxxx) never start a character.
  while (cut < tail.size() && (static_cast<unsigned char>(tail[cut]) & 0xC0) == 0x80) ++cut;
  tail.erase(0, cut);
}

std::string copy_stderr_tail(StderrTail& tail) {
  auto held = tail.lock();
  if (held.was_poisoned()) return {};
  return *held;
}

void collect_stderr_tail(const std::shared_ptr<StderrTail>& tail, int fd) {
  BufferedLineReader reader(fd, "failed to read the engine errors");
  std::string line;
  while (reader.read_line_into(line) == LineItem::Kind::Line) {
    auto held = tail->lock();
    // Reading goes on, so the pipe is still emptied and the engine does not block on a full one.
    if (held.was_poisoned()) continue;
    append_stderr_line(*held, line);
  }
  ::close(fd);
}

}  // namespace scrivlane::engines
