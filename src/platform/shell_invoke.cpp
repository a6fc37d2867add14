/*
 * Carries a command's answer to its sink at most once. Each resolve and reject form ends in
 * answer(), where the first caller wins and later answers are dropped.
 */
#include "platform/shell_invoke.h"

namespace scrivlane::platform {

namespace {
// Invalid UTF-8 in a text never aborts an answer: it is replaced, not thrown.
std::string compact(const nlohmann::json& v) {
  return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
}  // namespace

Responder::Responder(Sink sink) : shared_(std::make_shared<Shared>()) { shared_->sink = std::move(sink); }

void Responder::answer(InvokeAnswer a) {
  if (!shared_) return;
  bool expected = false;
  // The atomic exchange lets one of several racing threads through, and the flag is set before the
  // sink runs.
  if (!shared_->done.compare_exchange_strong(expected, true)) return;
  if (shared_->sink) shared_->sink(std::move(a));
}

void Responder::resolve(const nlohmann::json& value) { answer({true, compact(value)}); }

// The text is passed on unparsed, so the caller must supply valid JSON.
void Responder::resolve_text(std::string json_text) { answer({true, std::move(json_text)}); }

void Responder::reject(const nlohmann::json& value) { answer({false, compact(value)}); }

void Responder::reject_text(std::string json_text) { answer({false, std::move(json_text)}); }

void Responder::reject_message(std::string_view message) {
  // Wrapping the message as a JSON string adds the quotes and escapes.
  answer({false, compact(nlohmann::json(std::string(message)))});
}

bool Responder::answered() const { return shared_ && shared_->done.load(); }

const nlohmann::json* Invocation::arg(std::string_view key) const {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  // The pointer refers into `args`, so it must not outlive the invocation or a change to them.
  return it == args.end() ? nullptr : &*it;
}

}  // namespace scrivlane::platform
