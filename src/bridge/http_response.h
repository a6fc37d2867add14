// Writing one answer and closing the connection after it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/os_error.h"
#include "bridge/socket_fd.h"

namespace scrivlane::bridge {

// The reason phrase of `status` ("OK", "Bad Request", …); "Unknown" for a status without one.
std::string_view reason_phrase(uint16_t status);

// The complete response: "HTTP/1.1 {status} {reason}", the headers
// "Content-Type: application/json", "Content-Length: {bytes of the body}" and
// "Connection: close", each line ended by CR LF, an empty line, then the body: `value` written
// compactly, or "{}" when that text would not be valid UTF-8.
std::string http_response_text(uint16_t status, const nlohmann::json& value);

// Sends all of `bytes` on the socket `fd` (MSG_NOSIGNAL: a closed peer is an error, never a
// signal), retrying interrupted sends. A send that accepts no bytes counts as a failure.
base::OsResult<void> send_all(int fd, std::string_view bytes);

// Writes one complete response (http_response_text) on `fd`. Returns the first send failure.
base::OsResult<void> write_http_response(int fd, uint16_t status, const nlohmann::json& value);

// After a response was written completely: shuts down the sending direction, then reads and
// discards incoming bytes, at most 4,096 at a time, until `time` has passed, the peer has closed,
// a read fails, or `bytes` have been discarded; then closes the socket.
void drain_and_close(SocketFd socket, std::chrono::milliseconds time, size_t bytes);

// {"error": message}, the body of every answer the server makes itself.
nlohmann::json error_body(std::string_view message);

}  // namespace scrivlane::bridge
