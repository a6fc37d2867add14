// What every connection of one server shares: the expected Authorization value, the port, the
// Host values accepted, and the turnstile of the route-turn requests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "bridge/bridge_turnstile.h"

namespace scrivlane::bridge {

struct BridgeServerConfig {
  BridgeServerConfig(std::string_view token, uint16_t port);

  std::string expected_authorization;  // "Bearer {token}"
  uint16_t port = 0;
  std::string loopback_host;   // "127.0.0.1:{port}"
  std::string localhost_host;  // "localhost:{port}"
  std::shared_ptr<BridgeTurnstile> turnstile;
};

// The route-turn predicate: true for a POST whose path (the target up to the first "?") is
// "/mask" or "/inject".
bool is_route_turn(std::string_view method, std::string_view target);

}  // namespace scrivlane::bridge
