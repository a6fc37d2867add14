// Loopback sockets for tests: a listener on an ephemeral port, raw clients that send with
// MSG_NOSIGNAL, and a reader of the server's answers.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/socket_fd.h"

namespace scrivlane::bridge::testing {

// A listening socket on 127.0.0.1 and an ephemeral port (close-on-exec); invalid on failure.
SocketFd open_loopback_listener(uint16_t& port);

// A connected client socket (close-on-exec); invalid on failure.
SocketFd connect_loopback(uint16_t port);

// Sends all of `bytes` with MSG_NOSIGNAL; false on a failure.
bool send_bytes(int fd, std::string_view bytes);

// Reads until the peer closes, a read fails or `timeout` passes. `closed` tells whether the
// peer's close was seen (end of stream, or a reset when it closed with bytes unread).
std::string read_until_close(int fd, std::chrono::milliseconds timeout = std::chrono::seconds(20),
                             bool* closed = nullptr);

// Reads exactly `n` bytes (less when the peer closes or `timeout` passes first).
std::string read_exactly(int fd, size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(20));

// One answer of the server, as read off the wire.
struct WireAnswer {
  int status = 0;
  std::string status_line;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Empty when the answer has the form every answer must have: a status line, Content-Type
  // "application/json", a Content-Length equal to the body's bytes and "Connection: close".
  std::string fault;
};

// Reads the answer `bytes` (everything the server sent); none when it is empty.
std::optional<WireAnswer> parse_answer(std::string_view bytes);

// A request head with the usual headers: "{method} {target} HTTP/1.1", Host
// "127.0.0.1:{port}", Authorization "Bearer {token}", then `extra` lines (each without its line
// end) and the empty line.
std::string request_head(std::string_view method, std::string_view target, uint16_t port, std::string_view token,
                         const std::vector<std::string>& extra = {});

}  // namespace scrivlane::bridge::testing
