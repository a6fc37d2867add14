// The tail of an engine's error output: the last 2,000 bytes of its lines, kept for the exit
// event that tells the pane why the engine ended.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/poison_mutex.h"

namespace scrivlane::engines {

inline constexpr size_t kStderrTailBytes = 2000;

// One per engine, shared by its error-output collector (the writer) and its turn runner (the
// reader). Its lock is held only to append a line or to copy the text.
using StderrTail = base::PoisonMutex<std::string>;

// Appends `line` and a line feed to `tail`; a tail now longer than 2,000 bytes keeps its last
// 2,000 bytes, the cut moved forward to the next character when it falls inside one.
void append_stderr_line(std::string& tail, std::string_view line);

// A copy of the tail; empty when its lock is poisoned.
std::string copy_stderr_tail(StderrTail& tail);

// The error-output collector's body: reads `fd` line by line (8 KiB buffer, the line end and one
// carriage return before it removed) into `tail` until the end, a failed read or a line that is
// not UTF-8 (that line and everything after it are not kept); a poisoned tail drops the line.
// Closes `fd` when it ends.
void collect_stderr_tail(const std::shared_ptr<StderrTail>& tail, int fd);

}  // namespace scrivlane::engines
