/*
 * Builds once per server the texts that a request's Authorization and Host are held against, and
 * picks out the requests that take turns.
 */
#include "bridge/bridge_server_config.h"

#include <fmt/format.h>

namespace scrivlane::bridge {

BridgeServerConfig::BridgeServerConfig(std::string_view token, uint16_t port_)
    : expected_authorization(fmt::format("Bearer {}", token)),
      port(port_),
      loopback_host(fmt::format("127.0.0.1:{}", port_)),
      localhost_host(fmt::format("localhost:{}", port_)),
      turnstile(std::make_shared<BridgeTurnstile>()) {}

bool is_route_turn(std::string_view method, std::string_view target) {
  if (method != "POST") return false;
  // Without a "?" find gives npos, and substr keeps the whole target.
  const std::string_view path = target.substr(0, target.find('?'));
  return path == "/mask" || path == "/inject";
}

}  // namespace scrivlane::bridge
