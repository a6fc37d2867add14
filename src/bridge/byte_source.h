// Where the request parsers read their bytes from: the connection's socket (SocketSource, through
// read_with_deadline) or, in tests, a text handed over in pieces.
#pragma once

#include <chrono>
#include <cstddef>

namespace scrivlane::bridge {

enum class ReadStatus {
  Data,     // `bytes` bytes (at least one) were read
  End,      // the peer closed its sending direction
  Timeout,  // the request time ran out
  Failed,   // any other input/output failure
};

struct ReadOutcome {
  ReadStatus status = ReadStatus::Failed;
  size_t bytes = 0;
};

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads at most `max` bytes (max > 0) into `into`.
  virtual ReadOutcome read(char* into, size_t max) = 0;
};

using Deadline = std::chrono::steady_clock::time_point;

// Reads from the socket `fd` until `deadline`, one read_with_deadline per call.
class SocketSource final : public ByteSource {
 public:
  SocketSource(int fd, Deadline deadline) : fd_(fd), deadline_(deadline) {}
  ReadOutcome read(char* into, size_t max) override;

 private:
  int fd_;
  Deadline deadline_;
};

}  // namespace scrivlane::bridge
