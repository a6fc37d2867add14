// The fixed bounds of every bridge connection.
#pragma once

#include <chrono>
#include <cstddef>

namespace scrivlane::bridge {

struct BridgeLimits {
  size_t max_head = 16384;      // bytes of a request head (and of chunked trailers in all)
  size_t max_body = 1048576;    // bytes of a request body
  size_t max_connections = 16;  // connections served at once
  // Time allowed for one request, counted from when a connection thread takes the connection.
  std::chrono::milliseconds request_time{10000};
};

}  // namespace scrivlane::bridge
