// What the bridge's request handler receives and answers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace scrivlane::bridge {

struct BridgeRequest {
  std::string method;  // one or more ASCII capitals, "GET", "POST", …
  std::string target;  // the path and any query exactly as sent; not empty, no blanks
  std::string body;    // valid UTF-8; empty without a body; a chunked body arrives decoded
};

struct BridgeReply {
  uint16_t status = 200;
  nlohmann::json value;  // becomes the response body
};

// Called from several connection threads at once; for the requests the route-turn predicate
// selects, one call at a time, in the order their heads passed the checks. An exception it
// throws is answered 500 {"error": "internal error"}.
using BridgeHandler = std::function<BridgeReply(const BridgeRequest&)>;

}  // namespace scrivlane::bridge
