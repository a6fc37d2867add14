/*
 * Builds the shell's refusal and error messages as strings, keeping no state and sending nothing.
 * Arguments go into a fixed sentence as given, without escaping, and one text can serve as the
 * reason inside another. The last function turns a C++ type into a name fit for such a message.
 */
#include "platform/shell/shell_texts.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

#include <fmt/format.h>

#include "platform/shell/shell_states.h"

namespace scrivlane::platform {

std::string command_not_found_text(std::string_view command) { return fmt::format("Command {} not found", command); }

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
  // With the missing-key text as reason, key "path" and command "save" give "invalid args `path`
  // for command `save`: command save missing required key path".
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string missing_required_key_text(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

std::string state_not_managed_text(std::string_view key, std::string_view command) {
  return fmt::format(
      "state not managed for field `{}` on command `{}`. You must call `.manage()` before using "
      "this command",
      key, command);
}

std::string state_called_before_manage_text(std::string_view type) {
  return fmt::format("state() called before manage() for {}", type);
}

std::string facility_not_allowed_text(std::string_view facility, std::string_view window, PageContent content) {
  return fmt::format("{} not allowed: the grant holds no entry for window `{}` and {} content", facility, window,
                     content == PageContent::Local ? "local" : "remote");
}

std::string facility_not_available_text(std::string_view facility) {
  return fmt::format("facility {} is not available in this shell", facility);
}

std::string remote_command_refused_text(std::string_view command) {
  return fmt::format("Command {} refused: the page is not the application's own content", command);
}

std::string url_not_in_scope_text(std::string_view url) {
  return fmt::format("url `{}` is not in the opener's scope", url);
}

std::string file_not_in_scope_text(std::string_view path) {
  return fmt::format("path `{}` is not in the file-access scope", path);
}

// The figure is written out, not derived from kMaxPageMessageBytes, so the two must change
// together.
std::string message_too_large_text() { return "the message is larger than 64 MiB"; }

std::string readable_type_name(const std::type_info& type) {
  int status = 0;
  // __cxa_demangle allocates its result with malloc, so the pointer must be released with
  // std::free, not delete.
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  // A name that cannot be demangled is returned in its raw form, so the message still names the
  // type.
  return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

}  // namespace scrivlane::platform
