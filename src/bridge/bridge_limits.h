// The fixed bounds of every bridge connection.
#pragma once

#include <chrono>
#include <cstddef>

namespace scrivlane::bridge {

struct BridgeLimits {
  size_t max_head = 16384;      // bytes of a request head (and of chunked trailers in all)
  size_t max_body = 1048576;    // bytes of a request body
  size_t max_connections = 16;  // connections served at once
  // Time allowed for one request once its head has arrived, counted from when a connection thread
  // takes the connection: the body, and the answer's write.
  std::chrono::milliseconds request_time{10000};
  // Before that, while no slot is taken: a new connection must send its first byte within
  // first_byte_time and complete its head within head_time of that byte; past either it is closed
  // without an answer. At most max_waiting_heads connections wait for their heads (held by the
  // accept thread, without a thread of their own); one more closes the one waiting longest.
  std::chrono::milliseconds first_byte_time{1000};
  std::chrono::milliseconds head_time{1000};
  size_t max_waiting_heads = 128;
};

}  // namespace scrivlane::bridge
