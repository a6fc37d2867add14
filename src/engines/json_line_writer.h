// Writing one JSON value as one line to a child's standard input.
#pragma once

#include <mutex>

#include "base/json_reader.h"
#include "base/os_error.h"

namespace scrivlane::engines {

// Writes the compact text of `value` (members in ascending byte order) and a line feed, whole, to
// `fd`; the system's error when the write fails (EPIPE when the child is gone).
base::OsResult<void> write_json_line(int fd, const base::Json& value);

// A child's standard input owned by one writer: lines from several threads never interleave.
// Closes the descriptor when dropped.
class StdinLineWriter {
 public:
  explicit StdinLineWriter(int fd) : fd_(fd) {}
  ~StdinLineWriter();
  StdinLineWriter(const StdinLineWriter&) = delete;
  StdinLineWriter& operator=(const StdinLineWriter&) = delete;

  base::OsResult<void> write(const base::Json& value);
  // Closes the input now (the child reads its end); later writes fail with EBADF.
  void close();

 private:
  // Guards fd_ and is held across each whole line written, so that a close waits for a write.
  std::mutex mu_;
  int fd_;
};

}  // namespace scrivlane::engines
