#include "bridge/testing/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include <fmt/format.h>

namespace scrivlane::bridge::testing {

namespace {

sockaddr_in loopback_address(uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

// Waits until `fd` is readable or `deadline` passes; false on time-out.
bool wait_readable(int fd, std::chrono::steady_clock::time_point deadline) {
  // The time left is worked out anew on each turn, so a poll interrupted by a signal does not
  // lengthen the wait.
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left.count()));
    // Also true for a hang-up or a socket error, which poll reports unasked; the recv that follows
    // tells which it is.
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
}

}  // namespace

SocketFd open_loopback_listener(uint16_t& port) {
  SocketFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return {};
  int one = 1;
  (void)::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr = loopback_address(0);
  // On each early return the destructor of `fd` closes the descriptor already opened.
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return {};
  if (::listen(fd.get(), 128) != 0) return {};
  socklen_t len = sizeof addr;
  // bind was given port 0, so only the socket itself can tell which port was chosen. `port` is
  // written only after every step has succeeded.
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return {};
  port = ntohs(addr.sin_port);
  return fd;
}

SocketFd connect_loopback(uint16_t port) {
  SocketFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return {};
  sockaddr_in addr = loopback_address(port);
  while (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINTR) return {};
  }
  return fd;
}

bool send_bytes(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // send may take only part of the bytes; the rest goes on the next turn. Without MSG_NOSIGNAL a
    // closed peer would raise SIGPIPE, which by default ends the process.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string read_until_close(int fd, std::chrono::milliseconds timeout, bool* closed) {
  // One deadline covers the whole read, so a peer that trickles bytes cannot prolong it.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string out;
  char buf[8192];
  if (closed) *closed = false;
  while (wait_readable(fd, deadline)) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if ((n == 0 || (n < 0 && errno == ECONNRESET)) && closed) *closed = true;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

std::string read_exactly(int fd, size_t n, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string out;
  char buf[8192];
  while (out.size() < n && wait_readable(fd, deadline)) {
    // Never asks for more than is still missing: for n = 10000 the first call asks for 8192 bytes
    // and, if it gets them all, the next for 1808. Later bytes stay in the socket for the next
    // read.
    const ssize_t got = ::recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    out.append(buf, static_cast<size_t>(got));
  }
  return out;
}

std::optional<WireAnswer> parse_answer(std::string_view bytes) {
  if (bytes.empty()) return std::nullopt;
  WireAnswer a;
  const size_t end = bytes.find("\r\n\r\n");
  if (end == bytes.npos) {
    a.fault = "no end of head";
    return a;
  }
  std::string_view head = bytes.substr(0, end);
  a.body = bytes.substr(end + 4);
  size_t line_end = head.find("\r\n");
  a.status_line = head.substr(0, line_end);
  // 12 is the 9 characters of "HTTP/1.1 " plus the three of the status, so "HTTP/1.1 403
  // Forbidden" yields 403.
  if (a.status_line.size() < 12 || !a.status_line.starts_with("HTTP/1.1 ")) {
    a.fault = "bad status line";
    return a;
  }
  a.status = std::stoi(a.status_line.substr(9, 3));
  // `head` stops before the empty line, so its last line has no line end and find returns npos
  // there, which ends the loop.
  while (line_end != head.npos) {
    const size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    const std::string_view line = head.substr(start, line_end == head.npos ? head.npos : line_end - start);
    const size_t colon = line.find(": ");
    if (colon == line.npos) {
      a.fault = fmt::format("bad header line {}", line);
      return a;
    }
    a.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
  }
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Content-Type", "application/json"},
      {"Content-Length", std::to_string(a.body.size())},
      {"Connection", "close"},
  };
  // The vectors compare in order, so a missing, extra, reordered or differently spelled header is
  // a fault, as is a body cut short of its Content-Length.
  if (a.headers != expected) a.fault = "headers differ from the answer's form";
  return a;
}

std::string request_head(std::string_view method, std::string_view target, uint16_t port, std::string_view token,
                         const std::vector<std::string>& extra) {
  std::string out =
      fmt::format("{} {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nAuthorization: Bearer {}\r\n", method, target, port, token);
  for (const std::string& line : extra) out += line + "\r\n";
  out += "\r\n";
  return out;
}

}  // namespace scrivlane::bridge::testing
