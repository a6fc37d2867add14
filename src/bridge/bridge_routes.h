// The bridge's request handler: four routes, matched byte for byte on the method and on the
// target's path (the part before the first "?"; a query is ignored).
//
//   GET  /context  200 with the served value of the PublishedContext (copied under its lock)
//   GET  /policy   200 {"session_active": false}
//   POST /mask     200 {"ok": true} once the mask state is forwarded; 400 for a bad body
//   POST /inject   to the cursor: 200 {"ok": true} or 503 {"error"}; to the inbox: 200
//                  {"ok": true, "spark_id": id} or 409 {"error"}; 400 for a bad body
//   anything else  404 {"error": "not found"}
//
// A refused body changes nothing: it is checked whole before any delivery or capture.
#pragma once

#include "bridge/bridge_context.h"
#include "bridge/bridge_request.h"

namespace scrivlane::bridge {

// Called on the request's connection thread; POST requests come one at a time (the server's
// route turn). Needs: no lock held.
BridgeReply handle_bridge_request(const BridgeContext& bridge, const BridgeRequest& request);

}  // namespace scrivlane::bridge
