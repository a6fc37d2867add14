/*
 * Waits for socket data by turning the time left into the socket's receive time-out before a
 * single `recv`. The time left is worked out again on every pass, so interrupted receives cannot
 * push the deadline back.
 */
#include "bridge/read_with_deadline.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>

namespace scrivlane::bridge {

ReadOutcome read_with_deadline(int fd, char* into, size_t max, Deadline deadline) {
  for (;;) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= left.zero()) return {ReadStatus::Timeout, 0};
    long long micros = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
    // A time-out of zero means waiting forever, so a remainder under one microsecond is rounded
    // up.
    if (micros < 1) micros = 1;
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(micros / 1000000);
    tv.tv_usec = static_cast<suseconds_t>(micros % 1000000);
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return {ReadStatus::Failed, 0};
    const ssize_t n = ::recv(fd, into, max, 0);
    if (n > 0) return {ReadStatus::Data, static_cast<size_t>(n)};
    if (n == 0) return {ReadStatus::End, 0};
    if (errno == EINTR) continue;
    // This is how `recv` reports that the time-out ran out.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {ReadStatus::Timeout, 0};
    return {ReadStatus::Failed, 0};
  }
}

ReadOutcome SocketSource::read(char* into, size_t max) { return read_with_deadline(fd_, into, max, deadline_); }

}  // namespace scrivlane::bridge
