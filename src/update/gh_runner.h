// One run of the GitHub command-line client ("gh"), the only way the update subsystem reaches the
// release host.
//
// The client is looked for in a fixed list of places, tried in order; a place where it cannot be
// started, or where it answers "command not found", is passed over. A run blocks its caller and is
// never made on the main thread. It takes no lock.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/oneshot.h"

namespace scrivlane::update {

// The places tried for the client, in order: "gh" on the search path (PATH) of the application's
// own environment, then "$HOME/.local/bin/gh" (when HOME is set), "/usr/local/bin/gh" and
// "/usr/bin/gh".
std::vector<std::string> default_gh_candidates();

// Runs the client with the two arguments `first` and `second` (no shell, no quoting), standard
// input the null device and both outputs piped, trying each of `candidates` in order. Answers
// its standard output decoded as UTF-8 (every invalid sequence U+FFFD), untrimmed, when a
// candidate exits with status 0. Fails with:
//   - "rv:update-gh-missing" when every candidate was passed over (not started, its wait failed,
//     or it ended unsuccessfully with "command not found" anywhere in its error output);
//   - "rv:update-gh-failed {last line of its error output}" when it ended unsuccessfully (a line
//     ends at "\n", a "\r" before it is not part of it; an empty error output leaves the text
//     ending in the blank);
//   - "rv:update-gh-failed no answer after {seconds}s" when `limit` passed first: the deadline is
//     fixed once, before the first candidate, and covers the whole run; the child is killed and
//     reaped, and no later candidate is tried.
// Without a limit both pipes are read to their end and the run waits as long as the child runs.
// With a limit the run never blocks on the child: two detached reader threads read the pipes,
// the child is polled every 20 ms, and output that has not arrived by the deadline counts as
// empty (so a child that leaves a process holding its pipes still answers by the deadline).
base::Result<std::string> run_gh(std::string_view first, std::string_view second,
                                 std::optional<std::chrono::seconds> limit,
                                 const std::vector<std::string>& candidates = default_gh_candidates());

// The body of one reader thread of a run with a limit: reads `fd` (owned) to its end or to the
// first read error, closes it and sends the bytes read through `out` (a receiver that is gone is
// ignored). A missing pipe (`fd` < 0) sends an empty sequence.
void gh_pipe_reader_thread(int fd, base::OneshotSender<std::string> out);

}  // namespace scrivlane::update
