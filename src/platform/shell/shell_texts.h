// The desktop shell's own messages. The page sees them exactly as written here, whichever shell
// (headless or graphical) answers the call.
#pragma once

#include <string>
#include <string_view>

namespace scrivlane::platform {

// "Command {name} not found": the answer to a command name that no handler knows.
std::string command_not_found_text(std::string_view command);

// "invalid args `{key}` for command `{command}`: {reason}": an argument that does not read.
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);

// "command {command} missing required key {key}": the reason of a missing argument.
std::string missing_required_key_text(std::string_view command, std::string_view key);

// "state not managed for field `{key}` on command `{command}`. You must call `.manage()` before
// using this command": a command needs a managed state that was not registered.
std::string state_not_managed_text(std::string_view key, std::string_view command);

// "state() called before manage() for {type}": a state fetched by its type (at setup, by a task)
// that was not registered.
std::string state_called_before_manage_text(std::string_view type);

}  // namespace scrivlane::platform
