// The one map from an inner error (base::Error: a code with an optional detail, or a plain text)
// to the wire error a family answers at its edge. Each family keeps its table of codes:
//
//   constexpr std::string_view kKept[] = {"write-failed", "external-change"};
//   constexpr ipc::WireCodes::Renamed kRenamed[] = {{"stale-document", "stale-session"}};
//   constexpr ipc::WireCodes kCodes{kKept, kRenamed, "invalid-target"};
//   return ipc::wire_error(inner, kCodes);
#pragma once

#include <span>
#include <string_view>

#include "base/error.h"
#include "ipc/command_error.h"

namespace scrivlane::ipc {

struct WireCodes {
  struct Renamed {
    std::string_view from;  // the inner code
    std::string_view to;    // the code the page receives
  };
  // Inner codes passed on as they are.
  std::span<const std::string_view> kept;
  // Inner codes answered under another code.
  std::span<const Renamed> renamed;
  // The code of every other inner code (its detail kept), and of a plain text (the text as its
  // detail).
  std::string_view fallback;
};

// The wire error of `error` by `codes`, never with data:
//   - an error with a code: the code kept, renamed or the fallback; the detail goes along when it is
//     not empty (so a code outside the table is lost and only its detail answered);
//   - a plain text, or a text whose code is empty ("rv:", "rv: x"): the fallback with the whole text
//     as its detail, present even when the text is empty.
V2CommandError wire_error(const base::Error& error, const WireCodes& codes);

}  // namespace scrivlane::ipc
