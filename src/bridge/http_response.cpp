/*
 * Builds a response as one string, sends it to the last byte and winds the connection down. The
 * sending functions only borrow the descriptor, while the drain takes the socket over and closes
 * it. The drain must come after the response is written, because it begins by shutting the sending
 * direction.
 */
#include "bridge/http_response.h"

#include <sys/socket.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/json_writer.h"
#include "base/utf.h"
#include "bridge/read_with_deadline.h"

namespace scrivlane::bridge {

std::string_view reason_phrase(uint16_t status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 413:
      return "Content Too Large";
    case 417:
      return "Expectation Failed";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    default:
      return "Unknown";
  }
}

std::string http_response_text(uint16_t status, const nlohmann::json& value) {
  std::string body = base::compact_json(value);
  // The swap comes before the header is formatted, since Content-Length is taken from the final
  // body: 2 for the substitute.
  if (!base::is_valid_utf8(body)) body = "{}";
  std::string out =
      fmt::format("HTTP/1.1 {} {}\r\nContent-Type: application/json\r\nContent-Length: {}\r\nConnection: close\r\n\r\n",
                  status, reason_phrase(status), body.size());
  out += body;
  return out;
}

base::OsResult<void> send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // A send may accept only part of the bytes; the accepted part is cut off the front and the
    // loop goes on with the rest.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::os_fail(errno);
    }
    // Without this check a send that takes nothing would repeat forever.
    if (n == 0) return base::os_fail(base::OsError::from_message("failed to write whole buffer"));
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

base::OsResult<void> write_http_response(int fd, uint16_t status, const nlohmann::json& value) {
  return send_all(fd, http_response_text(status, value));
}

// Closing a TCP socket with unread input can reset the connection and cost the client an answer it
// has not read yet, so input is discarded first.
void drain_and_close(SocketFd socket, std::chrono::milliseconds time, size_t bytes) {
  // Fixed once for the whole drain, so a client that trickles bytes cannot extend it.
  const Deadline deadline = std::chrono::steady_clock::now() + time;
  ::shutdown(socket.get(), SHUT_WR);
  char discard[4096];
  size_t dropped = 0;
  while (dropped < bytes) {
    // The last read is shortened to hit the count exactly: for 5,000 bytes, full reads ask for
    // 4,096 and then 904.
    const size_t want = std::min(sizeof discard, bytes - dropped);
    const ReadOutcome r = read_with_deadline(socket.get(), discard, want, deadline);
    if (r.status != ReadStatus::Data) break;
    dropped += r.bytes;
  }
  socket.reset();
}

nlohmann::json error_body(std::string_view message) {
  nlohmann::json body = nlohmann::json::object();
  body["error"] = std::string(message);
  return body;
}

}  // namespace scrivlane::bridge
