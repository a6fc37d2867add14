/*
 * Turns one request that has passed the server's checks into a status and a JSON value. The query
 * is cut off, method and path pick a branch, and a POST body is read into a typed request before
 * anything is delivered or captured. Nothing is kept between calls: shared state is reached
 * through the context argument alone.
 */
#include "bridge/bridge_routes.h"

#include <string>
#include <string_view>
#include <utility>

#include "bridge/inbox_inject.h"
#include "bridge/inject_delivery.h"
#include "bridge/inject_request.h"

namespace scrivlane::bridge {

namespace {

BridgeReply error_reply(uint16_t status, std::string message) {
  return BridgeReply{status, nlohmann::json{{"error", std::move(message)}}};
}

BridgeReply ok_reply() { return BridgeReply{200, nlohmann::json{{"ok", true}}}; }

// Only an unreadable body is refused here. The result of the delivery is dropped, so a mask state
// that could not be delivered still answers 200.
BridgeReply mask_route(const BridgeContext& bridge, const BridgeRequest& request) {
  auto mask = read_mask_request(request.body);
  if (!mask) return error_reply(400, std::move(mask.error().message));
  (void)deliver_inject(bridge, mask->payload());
  return ok_reply();
}

BridgeReply inject_route(const BridgeContext& bridge, const BridgeRequest& request) {
  auto inject = read_inject_request(request.body);
  if (!inject) return error_reply(400, std::move(inject.error().message));
  const nlohmann::json payload = inject->payload();
  if (inject->target == InjectTarget::Inbox) {
    auto captured = capture_bridge_inject(bridge, payload);
    if (!captured) return error_reply(409, captured.error().text());
    // A captured value without an "id" member still answers 200, with "spark_id" null.
    auto id = captured->find("id");
    return BridgeReply{200, nlohmann::json{{"ok", true}, {"spark_id", id != captured->end() ? *id : nullptr}}};
  }
  if (auto delivered = deliver_inject(bridge, payload); !delivered) return error_reply(503, delivered.error().text());
  return ok_reply();
}

}  // namespace

BridgeReply handle_bridge_request(const BridgeContext& bridge, const BridgeRequest& request) {
  std::string_view path = request.target;
  if (auto query = path.find('?'); query != std::string_view::npos) path = path.substr(0, query);
  if (request.method == "GET") {
    if (path == "/context") {
      nlohmann::json served;
      {
        // The copy is made in a block of its own so that the lock is released before the reply is
        // built.
        auto context = bridge.context->lock();
        served = context->served;
      }
      return BridgeReply{200, std::move(served)};
    }
    if (path == "/policy") return BridgeReply{200, nlohmann::json{{"session_active", false}}};
  } else if (request.method == "POST") {
    if (path == "/mask") return mask_route(bridge, request);
    if (path == "/inject") return inject_route(bridge, request);
  }
  return error_reply(404, "not found");
}

}  // namespace scrivlane::bridge
