// The one builder of command calls for tests: an invocation from a web view of a window whose
// answer goes to a sink, and a variant that keeps the answer for the test to read.
#pragma once

#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/shell/shell_invoke.h"

namespace scrivlane::platform::testing {

inline Invocation make_invocation(std::string command, nlohmann::json args, Responder::Sink sink,
                                  std::string window = "main", std::string webview = "main") {
  Invocation inv;
  inv.command = std::move(command);
  inv.args = std::move(args);
  inv.window_label = std::move(window);
  inv.webview_label = std::move(webview);
  inv.responder = Responder(std::move(sink));
  return inv;
}

// The answer of one call: whether it came, whether it resolved, and its JSON value.
struct CapturedAnswer {
  bool answered = false;
  bool ok = false;
  nlohmann::json value;
};

// An invocation whose answer lands in `answer` (which must outlive the call).
inline Invocation make_invocation(std::string command, nlohmann::json args, CapturedAnswer& answer,
                                  std::string window = "main", std::string webview = "main") {
  return make_invocation(
      std::move(command), std::move(args),
      [&answer](InvokeAnswer a) {
        answer.answered = true;
        answer.ok = a.ok;
        answer.value = nlohmann::json::parse(a.json);
      },
      std::move(window), std::move(webview));
}

}  // namespace scrivlane::platform::testing
