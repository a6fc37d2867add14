/*
 * Rejects calls whose arguments are missing or do not read, naming the command from the invocation
 * itself.
 */
#include "platform/shell_command_support.h"

namespace scrivlane::platform {

void reject_invalid_args(Invocation& inv, std::string_view key, std::string_view reason) {
  inv.responder.reject_message(invalid_args_text(key, inv.command, reason));
}

const nlohmann::json* require_command_arg(Invocation& inv, std::string_view key) {
  const nlohmann::json* value = inv.arg(key);
  // Only an absent key is rejected; a JSON null comes back as a valid pointer.
  if (value == nullptr) reject_invalid_args(inv, key, missing_required_key_text(inv.command, key));
  return value;
}

}  // namespace scrivlane::platform
