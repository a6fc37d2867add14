/*
 * Sends a JSON value as one compact line, with a lock that keeps writing and closing apart.
 */
#include "engines/json_line_writer.h"

#include <unistd.h>

#include <cerrno>

#include "engines/engine_output.h"
#include "platform/child_process.h"

namespace scrivlane::engines {

base::OsResult<void> write_json_line(int fd, const base::Json& value) {
  if (fd < 0) return base::os_fail(EBADF);
  std::string line = compact_json(value);
  line.push_back('\n');
  return platform::write_all(fd, line);
}

StdinLineWriter::~StdinLineWriter() { close(); }

base::OsResult<void> StdinLineWriter::write(const base::Json& value) {
  std::lock_guard lock(mu_);
  return write_json_line(fd_, value);
}

void StdinLineWriter::close() {
  std::lock_guard lock(mu_);
  if (fd_ >= 0) ::close(fd_);
  // The -1 makes a second close do nothing and lets later writes fail on the negative descriptor.
  fd_ = -1;
}

}  // namespace scrivlane::engines
