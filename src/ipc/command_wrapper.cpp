/*
 * Carries a command body's result to the responder, and finds the call's argument or refuses the
 * call before a body runs. Both answer_command overloads hand errors to one function, and the
 * missing-argument refusal only builds its reason and passes it on, so each rejection form is
 * written in one place.
 */
#include "ipc/command_wrapper.h"

#include "platform/shell/shell_texts.h"

namespace scrivlane::ipc {

namespace {

constexpr std::string_view kEnvelope = "envelope";

void reject_failure(platform::Responder& responder, CommandFailure&& failure) {
  if (auto* error = std::get_if<V2CommandError>(&failure)) {
    responder.reject_text(command_error_json_text(std::move(*error)));
  } else {
    // The failure is not a V2CommandError here; std::get throws if it is not a ShellRejection
    // either.
    responder.reject_message(std::get<ShellRejection>(failure).message);
  }
}

}  // namespace

void answer_command(platform::Responder& responder, CommandAnswer<std::string>&& answer) {
  if (answer) return responder.resolve_text(std::move(*answer));
  reject_failure(responder, std::move(answer.error()));
}

void answer_command(platform::Responder& responder, CommandAnswer<nlohmann::json>&& answer) {
  if (answer) return responder.resolve(*answer);
  reject_failure(responder, std::move(answer.error()));
}

base::Json* owned_argument(platform::Invocation& inv, std::string_view key) {
  base::Json::object_t* members = inv.args.get_ptr<base::Json::object_t*>();
  if (members == nullptr) return nullptr;
  // The page sends a command's one argument alone.
  if (members->size() == 1) {
    auto& [name, value] = *members->begin();
    // One key compare replaces the map search: a lone "other" asked for as "envelope" gives
    // nullptr.
    return name == key ? &value : nullptr;
  }
  auto it = members->find(key);
  // The pointer leads into inv.args, so it is good only while that member stays there.
  return it == members->end() ? nullptr : &it->second;
}

void reject_envelope(platform::Invocation& inv, std::string_view reason) {
  inv.responder.reject_message(platform::invalid_args_text(kEnvelope, inv.command, reason));
}

void reject_missing_envelope(platform::Invocation& inv) {
  reject_envelope(inv, platform::missing_required_key_text(inv.command, kEnvelope));
}

}  // namespace scrivlane::ipc
