// The children of this process as the system lists them, running or not yet reaped: for checks
// that nothing a test started is left behind.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace scrivlane::platform::testing {

struct ChildProcess {
  pid_t pid;
  char state;  // as /proc/<pid>/stat says: 'Z' (or 'X') for one that has ended and is not reaped
};

// Sorted by pid. Any process of the machine may end while the list is read: one whose entry
// cannot be opened or read any more is passed over.
inline std::vector<ChildProcess> child_processes() {
  std::vector<ChildProcess> out;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return out;
  const pid_t self = ::getpid();
  while (dirent* entry = ::readdir(proc)) {
    const pid_t pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    const int fd = ::open(("/proc/" + std::string(entry->d_name) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char buffer[1024];
    const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (n <= 0) continue;
    const std::string text(buffer, static_cast<size_t>(n));
    // "pid (name) state ppid ...": the name may hold blanks and parentheses, so read after the
    // last ')'.
    const size_t close = text.rfind(')');
    char state = 0;
    int ppid = 0;
    if (close != std::string::npos && std::sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid) == 2 &&
        ppid == self)
      out.push_back({pid, state});
  }
  ::closedir(proc);
  std::sort(out.begin(), out.end(), [](const ChildProcess& a, const ChildProcess& b) { return a.pid < b.pid; });
  return out;
}

// The children's pids, sorted: all of them, or only those that have not ended.
inline std::vector<pid_t> children_of_this_process(bool live_only = false) {
  std::vector<pid_t> out;
  for (const ChildProcess& child : child_processes()) {
    if (!live_only || (child.state != 'Z' && child.state != 'X')) out.push_back(child.pid);
  }
  return out;
}

}  // namespace scrivlane::platform::testing
