// The bridge's HTTP server: a small, strict HTTP/1.1 on a loopback listener. One accept thread,
// which also gathers the request heads (waiting_heads.h: 1 s for a first byte, 1 s more for the
// head, no slot held meanwhile); connection threads from a pool of at most 16 for the requests
// whose heads arrived; exactly one request per connection, JSON answers with
// "Connection: close", and a fixed series of checks before the handler runs (see
// request_checks.h). The requests of the route-turn predicate run one at a time in the order
// they were complete (head and body).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/named_thread.h"
#include "bridge/bridge_limits.h"
#include "bridge/bridge_request.h"
#include "bridge/bridge_server_config.h"
#include "bridge/socket_fd.h"
#include "bridge/waiting_heads.h"

namespace scrivlane::bridge {

// Serves one connection whose head arrived, from the moment a connection thread takes it
// (request time from now): parses and checks the head (or answers the refusal it came with),
// sends "100 Continue" when asked for a body, reads the body, then takes a turn ticket for a
// route-turn request and waits for its turn, calls `handler`, answers, drains for 200 ms or
// 65,536 bytes and closes. Refusals are answered with their status and {"error": message}; a
// peer that closes early, a failed read or a failed "100 Continue" closes the connection without
// an answer. Never throws for a handler's failure.
void handle_bridge_connection(ArrivedConnection connection, const BridgeServerConfig& config,
                              const BridgeHandler& handler, const BridgeLimits& limits);

// The accept loop over `listener` (bound and listening; not owned, made non-blocking): reads the
// port from the listener's own address (and returns at once when it cannot), then accepts
// connections for ever, close-on-exec, holds each until its head has arrived (WaitingHeads,
// within limits.first_byte_time and limits.head_time, else closed without an answer), and hands
// it to a connection thread; with `limits.max_connections` connections live, a connection whose
// head arrived is answered 503 {"error": "busy"} without being read further. A failed accept
// pauses 50 ms. When `stop` is given, the loop ends at the first failed accept after it
// was set (shutting the listener down makes accept fail), once its connections are served and
// its threads joined.
void run_bridge_accept_loop(std::string_view token, BridgeHandler handler, int listener,
                            const BridgeLimits& limits = {}, const std::atomic<bool>* stop = nullptr);

// A server on its own accept thread "varek-bridge-accept".
class BridgeServer {
 public:
  // Starts serving `listener` (bound and listening) with `token` and `handler`.
  static base::Result<std::unique_ptr<BridgeServer>> start(std::string token, BridgeHandler handler, SocketFd listener,
                                                           BridgeLimits limits = {});
  // Stops (see stop).
  ~BridgeServer();
  BridgeServer(const BridgeServer&) = delete;
  BridgeServer& operator=(const BridgeServer&) = delete;

  // Stops accepting, lets the connections being served finish, and joins every thread. The
  // application never stops its server; tests do.
  void stop();

 private:
  BridgeServer() = default;
  SocketFd listener_;
  std::atomic<bool> stopping_{false};
  base::NamedThread accept_thread_;
};

}  // namespace scrivlane::bridge
