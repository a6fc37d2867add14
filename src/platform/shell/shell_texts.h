// The desktop shell's own messages. The page sees them exactly as written here, whichever shell
// (headless or graphical) answers the call.
#pragma once

#include <string>
#include <string_view>

#include "platform/shell/facility_grant.h"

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

// --- Refusals of the grant and of the shell's own checks --------------------------------------

// "{facility} not allowed: the grant holds no entry for window `{window}` and {content} content":
// a facility call that the grant refuses (content is "local" or "remote").
std::string facility_not_allowed_text(std::string_view facility, std::string_view window, PageContent content);

// "facility {facility} is not available in this shell": a granted facility this shell lacks.
std::string facility_not_available_text(std::string_view facility);

// "Command {command} refused: the page is not the application's own content": an application
// command from a page that is not local content.
std::string remote_command_refused_text(std::string_view command);

// "url `{url}` is not in the opener's scope": a URL that the opener does not open.
std::string url_not_in_scope_text(std::string_view url);

// "path `{path}` is not in the file-access scope": a local file the page may not load.
std::string file_not_in_scope_text(std::string_view path);

// "the message is larger than 64 MiB": a page call refused before it is parsed.
std::string message_too_large_text();

// The largest page call the shell reads (64 MiB).
inline constexpr size_t kMaxPageMessageBytes = size_t{64} << 20;

}  // namespace scrivlane::platform
