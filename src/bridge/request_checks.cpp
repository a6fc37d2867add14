/*
 * Decides from the head alone whether a request may go on and how its body is delimited. The
 * checks run in a fixed order, host, origin, authorization, body framing, expectation, and the
 * first that fails sets the answer. A request without valid authorization therefore gets 401 even
 * if its length is malformed too.
 */
#include "bridge/request_checks.h"

#include <string>

namespace scrivlane::bridge {

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

bool host_accepted(const HttpHead& head, const BridgeServerConfig& config) {
  if (head.count("host") != 1) return false;
  const std::string_view host = head.first("host");
  return equals_ignoring_ascii_case(host, config.loopback_host) ||
         equals_ignoring_ascii_case(host, config.localhost_host);
}

HttpResult<RequestPlan> body_framing(const HttpHead& head, const BridgeLimits& limits) {
  RequestPlan plan;
  const size_t encodings = head.count("transfer-encoding");
  const size_t lengths = head.count("content-length");
  if (encodings > 0) {
    if (lengths > 0) return std::unexpected(HttpRefusal{400, "both content-length and transfer-encoding"});
    if (encodings != 1 || !equals_ignoring_ascii_case(head.first("transfer-encoding"), "chunked")) {
      return std::unexpected(HttpRefusal{501, "unsupported transfer-encoding"});
    }
    plan.framing = BodyFraming::Chunked;
    return plan;
  }
  if (lengths == 0) return plan;
  const std::string_view text = head.first("content-length");
  // Repeated lengths are accepted only when their texts are identical: `5` and `05` conflict
  // although both mean five.
  for (const HttpHeader& h : head.headers) {
    if (h.name == "content-length" && h.value != text) {
      return std::unexpected(HttpRefusal{400, "conflicting content-length"});
    }
  }
  if (text.empty()) return std::unexpected(HttpRefusal{400, "invalid content-length"});
  uint64_t value = 0;
  bool too_large = false;
  for (char c : text) {
    if (c < '0' || c > '9') return std::unexpected(HttpRefusal{400, "invalid content-length"});
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests for overflow before multiplying. With 1844674407370955161 so far, a next digit 5 still
    // fits, while 6 exceeds 64 bits. The loop goes on after an overflow, so a later non-digit
    // still gives 400 instead of 413.
    if (value > (UINT64_MAX - digit) / 10) too_large = true;
    value = value * 10 + digit;
  }
  if (too_large || value > limits.max_body) return std::unexpected(HttpRefusal{413, "payload too large"});
  // A length of zero leaves the plan as it is without the header.
  if (value > 0) {
    plan.framing = BodyFraming::Length;
    plan.length = value;
  }
  return plan;
}

}  // namespace

// Gathers the differences instead of stopping at the first, so for equal lengths the time taken
// does not tell where the texts differ.
bool same_bytes_constant_time(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
  }
  return diff == 0;
}

HttpResult<RequestPlan> check_bridge_request(const HttpHead& head, const BridgeServerConfig& config,
                                             const BridgeLimits& limits) {
  if (!host_accepted(head, config)) return std::unexpected(HttpRefusal{403, "forbidden host"});
  if (head.count("origin") > 0) return std::unexpected(HttpRefusal{403, "browser origin refused"});
  if (head.count("authorization") != 1 ||
      !same_bytes_constant_time(head.first("authorization"), config.expected_authorization)) {
    return std::unexpected(HttpRefusal{401, "unauthorized"});
  }
  auto plan = body_framing(head, limits);
  if (!plan) return plan;
  const size_t expects = head.count("expect");
  if (expects > 1) return std::unexpected(HttpRefusal{400, "repeated header"});
  if (expects == 1) {
    if (!equals_ignoring_ascii_case(head.first("expect"), "100-continue")) {
      return std::unexpected(HttpRefusal{417, "unsupported expectation"});
    }
    plan->expects_continue = true;
  }
  return plan;
}

}  // namespace scrivlane::bridge
