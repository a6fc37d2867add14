// One command call of the page as the desktop shell hands it to the core.
//
// An invocation carries the command name, the argument object, the labels of the window and web
// view the call came from, and a responder that answers the call exactly once. The responder can
// be moved between threads: an asynchronous command answers from a worker.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace scrivlane::platform {

// How a call is answered. A resolved call carries a JSON text (the page receives the value); a
// rejected call carries a JSON text too: either a JSON value (an error object) or a JSON string
// holding one of the shell's plain messages.
struct InvokeAnswer {
  bool ok = false;
  std::string json;  // compact JSON text of the value
};

// Answers one call at most once; later answers are dropped. Thread-safe.
class Responder {
 public:
  using Sink = std::function<void(InvokeAnswer)>;

  Responder() = default;
  explicit Responder(Sink sink);

  // Resolves with `value`.
  void resolve(const nlohmann::json& value);
  // Resolves with JSON text already written (it must be one valid JSON value).
  void resolve_text(std::string json_text);
  // Rejects with `value` (an error object, for example).
  void reject(const nlohmann::json& value);
  // Rejects with JSON text already written (it must be one valid JSON value).
  void reject_text(std::string json_text);
  // Rejects with a plain message (sent to the page as a JSON string).
  void reject_message(std::string_view message);

  // True once the call has been answered.
  bool answered() const;

 private:
  struct Shared {
    Sink sink;
    std::atomic<bool> done{false};
  };
  void answer(InvokeAnswer a);
  std::shared_ptr<Shared> shared_;
};

struct Invocation {
  Invocation() = default;
  Invocation(const Invocation&) = default;
  Invocation(Invocation&&) noexcept = default;
  Invocation& operator=(const Invocation&) = default;
  Invocation& operator=(Invocation&&) noexcept = default;
  // Frees the argument tree from its leaves up, the first levels in place; deeper subtrees are
  // left to the JSON library's own teardown, which takes no recursion.
  ~Invocation();

  std::string command;
  nlohmann::json args = nlohmann::json::object();
  std::string window_label;
  std::string webview_label;
  Responder responder;

  // The argument named `key`, or nullptr when the argument object has no such member.
  const nlohmann::json* arg(std::string_view key) const;
};

// The shell's refusal of a call whose arguments no command may read, or none. An argument whose
// arrays and objects nest deeper than base::kJsonDepthLimit levels, counting the argument object
// as the first (as in the text the page sends), is answered with the "invalid args" text naming
// that argument, the command and the reason "nested deeper than 512 levels", before anything
// copies or writes it. Judged without recursion. Every shell asks this before handing a call on.
std::optional<std::string> invalid_args_refusal(const Invocation& invocation);

}  // namespace scrivlane::platform
