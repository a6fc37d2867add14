// What every command wrapper needs of the shell: its managed states by key and its arguments,
// with the shell's own rejection texts when either is missing.
#pragma once

#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/shell.h"
#include "platform/shell_texts.h"

namespace scrivlane::platform {

// The managed state of type T that the command names `key`. When none is registered the call is
// rejected with the state-not-managed text (key, command) and null is returned; the wrapper then
// stops without reading anything else.
template <class T>
std::shared_ptr<T> fetch_command_state(Shell& app, Invocation& inv, std::string_view key) {
  auto state = app.states().try_get<T>();
  if (!state) inv.responder.reject_message(state_not_managed_text(key, inv.command));
  return state;
}

// Rejects the call with "invalid args `{key}` for command `{command}`: {reason}".
void reject_invalid_args(Invocation& inv, std::string_view key, std::string_view reason);

// The argument `key` of the call. When it is missing the call is rejected with the invalid-args
// text whose reason is "command {command} missing required key {key}", and null is returned.
const nlohmann::json* require_command_arg(Invocation& inv, std::string_view key);

}  // namespace scrivlane::platform
