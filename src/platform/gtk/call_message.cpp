#include "platform/gtk/call_message.h"

#include <fmt/format.h>

#include "base/json_reader.h"
#include "platform/shell/shell_texts.h"

namespace scrivlane::platform::gtk {

std::expected<nlohmann::json, std::string> read_call_args(std::string_view command, std::string_view args_text) {
  if (args_text.size() > kMaxCallBytes) {
    return std::unexpected(message_too_large_text());
  }
  auto args = base::read_json_text(args_text);
  if (!args) {
    if (args.error().kind == base::JsonTextError::Kind::TooDeep && !args.error().member.empty()) {
      return std::unexpected(invalid_args_text(args.error().member, command, args.error().reason()));
    }
    return std::unexpected(fmt::format("the arguments of {} are {}", command, args.error().reason()));
  }
  if (!args->is_object()) return std::unexpected(fmt::format("the arguments of {} are not an object", command));
  return std::move(*args);
}

}  // namespace scrivlane::platform::gtk
