// The checks a parsed head passes before its body is read, in their fixed order: Host, Origin,
// Authorization, body framing, Expect.
#pragma once

#include <cstdint>
#include <string_view>

#include "bridge/bridge_limits.h"
#include "bridge/bridge_server_config.h"
#include "bridge/http_head.h"
#include "bridge/http_refusal.h"

namespace scrivlane::bridge {

enum class BodyFraming { None, Length, Chunked };

// What the checks decided of the body.
struct RequestPlan {
  BodyFraming framing = BodyFraming::None;
  uint64_t length = 0;            // Length only: above 0
  bool expects_continue = false;  // an Expect "100-continue" was sent
};

// Checks, in this order, answering the first failure:
// 1. exactly one Host, equal in ASCII lower case to "127.0.0.1:{port}" or "localhost:{port}",
//    else 403 "forbidden host";
// 2. no Origin at all, else 403 "browser origin refused";
// 3. exactly one Authorization equal byte for byte to the expected value (compared in a time
//    that does not depend on where a difference lies), else 401 "unauthorized";
// 4. framing: Transfer-Encoding with Content-Length is 400 "both content-length and
//    transfer-encoding"; exactly one Transfer-Encoding "chunked" (any case) is chunked, any
//    other is 501 "unsupported transfer-encoding"; Content-Length values must all be the same
//    text (400 "conflicting content-length"), one or more decimal digits (400 "invalid
//    content-length"), fit in 64 bits and not exceed the maximum body size (413 "payload too
//    large"); 0 means no body;
// 5. two or more Expect headers are 400 "repeated header"; one whose value is not
//    "100-continue" (any case) is 417 "unsupported expectation".
HttpResult<RequestPlan> check_bridge_request(const HttpHead& head, const BridgeServerConfig& config,
                                             const BridgeLimits& limits);

// True when `a` and `b` are the same bytes. The lengths are compared first; for equal lengths
// every byte pair is compared, so the time taken does not depend on where they differ.
bool same_bytes_constant_time(std::string_view a, std::string_view b);

}  // namespace scrivlane::bridge
