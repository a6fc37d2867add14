// Why a request is not handed to the handler: an answer of the server itself ({"error": message}
// with its status), or the connection closed without an answer.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "bridge/byte_source.h"

namespace scrivlane::bridge {

struct HttpRefusal {
  uint16_t status = 0;       // 0: close without an answer
  std::string_view message;  // one of the server's fixed texts

  bool answered() const { return status != 0; }
  static HttpRefusal close() { return {}; }
  friend bool operator==(const HttpRefusal&, const HttpRefusal&) = default;
};

template <class T>
using HttpResult = std::expected<T, HttpRefusal>;

// The refusal a failed read leads to: 408 "request timeout" for Timeout, a close without an
// answer for End and Failed.
inline HttpRefusal refusal_for_read(ReadStatus status) {
  if (status == ReadStatus::Timeout) return {408, "request timeout"};
  return HttpRefusal::close();
}

}  // namespace scrivlane::bridge
