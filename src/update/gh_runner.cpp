#include "update/gh_runner.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/named_thread.h"
#include "base/utf.h"
#include "platform/child_process.h"

namespace scrivlane::update {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kPollInterval{20};

// What an ended child left: its wait status and both outputs.
struct Ended {
  int status = 0;
  std::string out;
  std::string err;
};

// Reads what `fd` offers now into `into`; false once the pipe is at its end or failed.
bool read_available(int fd, std::string& into) {
  char buffer[8192];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, static_cast<size_t>(n));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

// Without a limit: both pipes read to their end together, so that neither blocks the child while
// the other is read; then the child is waited for. None when the wait fails.
std::optional<Ended> finish_unlimited(platform::ChildProcess& child) {
  Ended ended;
  pollfd fds[2] = {{child.stdout_fd(), POLLIN, 0}, {child.stderr_fd(), POLLIN, 0}};
  std::string* sinks[2] = {&ended.out, &ended.err};
  int open = 2;
  while (open > 0) {
    const int ready = ::poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;  // the outputs read so far stand
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      if (!read_available(fds[i].fd, *sinks[i])) {
        fds[i].fd = -1;
        --open;
      }
    }
  }
  child.close_stdout();
  child.close_stderr();
  auto status = child.wait();
  if (!status) return std::nullopt;
  ended.status = *status;
  return ended;
}

std::string take_until(base::OneshotReceiver<std::string>& rx, Clock::time_point deadline) {
  auto got = Clock::now() < deadline ? rx.recv_until(deadline) : rx.try_recv();
  return got ? std::move(*got) : std::string();
}

// The outcome of one candidate under a limit.
struct Limited {
  enum class Kind { Ended, Skip, TimedOut } kind = Kind::Skip;
  Ended ended;
};

Limited finish_limited(platform::ChildProcess& child, Clock::time_point deadline) {
  auto [out_tx, out_rx] = base::make_oneshot<std::string>();
  auto [err_tx, err_rx] = base::make_oneshot<std::string>();
  int fds[2] = {child.release_stdout(), child.release_stderr()};
  base::OneshotSender<std::string>* senders[2] = {&out_tx, &err_tx};
  for (int i = 0; i < 2; ++i) {
    auto sender = std::make_shared<base::OneshotSender<std::string>>(std::move(*senders[i]));
    auto reader = base::NamedThread::start("gh-pipe-reader",
                                           [fd = fds[i], sender] { gh_pipe_reader_thread(fd, std::move(*sender)); });
    if (!reader) {
      // This thread and the ones after it never ran: their descriptors are still ours to close.
      // The candidate is passed over.
      for (int j = i; j < 2; ++j) {
        if (fds[j] >= 0) ::close(fds[j]);
      }
      return {};
    }
    reader->detach();
  }
  while (true) {
    auto status = child.try_wait();
    if (!status) return {};
    if (status->has_value()) {
      Limited limited{Limited::Kind::Ended, {}};
      limited.ended.status = **status;
      limited.ended.out = take_until(out_rx, deadline);
      limited.ended.err = take_until(err_rx, deadline);
      return limited;
    }
    if (Clock::now() < deadline) {
      std::this_thread::sleep_for(kPollInterval);
      continue;
    }
    child.kill();
    (void)child.wait();
    return {Limited::Kind::TimedOut, {}};
  }
}

// The last line of `text`: lines end at "\n", a "\r" before it is not part of the line, and a
// final "\n" opens no further line.
std::string_view last_line(std::string_view text) {
  if (!text.empty() && text.back() == '\n') {
    text.remove_suffix(1);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  }
  const size_t start = text.rfind('\n');
  if (start != std::string_view::npos) text.remove_prefix(start + 1);
  return text;
}

}  // namespace

std::vector<std::string> default_gh_candidates() {
  std::vector<std::string> candidates{"gh"};
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    candidates.push_back(fmt::format("{}/.local/bin/gh", home));
  }
  candidates.push_back("/usr/local/bin/gh");
  candidates.push_back("/usr/bin/gh");
  return candidates;
}

void gh_pipe_reader_thread(int fd, base::OneshotSender<std::string> out) {
  std::string bytes;
  if (fd >= 0) {
    while (read_available(fd, bytes)) {
    }
    ::close(fd);
  }
  (void)out.send(std::move(bytes));
}

base::Result<std::string> run_gh(std::string_view first, std::string_view second,
                                 std::optional<std::chrono::seconds> limit,
                                 const std::vector<std::string>& candidates) {
  std::optional<Clock::time_point> deadline;
  if (limit) deadline = Clock::now() + *limit;
  for (const std::string& program : candidates) {
    platform::ChildLaunch launch;
    launch.program = program;
    launch.args = {std::string(first), std::string(second)};
    launch.stdin_mode = platform::ChildStream::Null;
    launch.stdout_mode = platform::ChildStream::Pipe;
    launch.stderr_mode = platform::ChildStream::Pipe;
    auto child = platform::ChildProcess::spawn(launch);
    if (!child) continue;

    Ended ended;
    if (deadline) {
      Limited limited = finish_limited(*child, *deadline);
      if (limited.kind == Limited::Kind::Skip) continue;
      if (limited.kind == Limited::Kind::TimedOut) {
        return base::fail(fmt::format("rv:update-gh-failed no answer after {}s", limit->count()));
      }
      ended = std::move(limited.ended);
    } else {
      auto finished = finish_unlimited(*child);
      if (!finished) continue;
      ended = std::move(*finished);
    }

    if (platform::ChildProcess::exit_code(ended.status) == 0) return base::utf8_lossy(ended.out);
    const std::string err = base::utf8_lossy(ended.err);
    if (err.find("command not found") != std::string::npos) continue;
    return base::fail(fmt::format("rv:update-gh-failed {}", last_line(err)));
  }
  return base::fail("rv:update-gh-missing");
}

}  // namespace scrivlane::update
