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

void frame_reply(std::string& text, bool ok) {
  const size_t text_end = text.size() + 1;
  const size_t body = text_end + 1;
  size_t width = 8;
  if (body + 1 <= 0xff) {
    width = 1;
  } else if (body + 2 <= 0xffff) {
    width = 2;
  } else if (body + 4 <= 0xffffffffu) {
    width = 4;
  }
  text.reserve(body + width);
  text.push_back('\0');
  text.push_back(ok ? '\1' : '\0');
  for (size_t i = 0; i < width; ++i) text.push_back(static_cast<char>((text_end >> (8 * i)) & 0xff));
}

}  // namespace scrivlane::platform::gtk
