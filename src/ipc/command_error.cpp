#include "ipc/command_error.h"

namespace scrivlane::ipc {

nlohmann::json command_error_to_json(V2CommandError error) {
  nlohmann::json out = nlohmann::json::object();
  out["code"] = std::move(error.code);
  if (error.detail) out["detail"] = std::move(*error.detail);
  if (error.data) out["data"] = std::move(*error.data);
  return out;
}

std::string command_error_json_text(V2CommandError error) {
  const bool plain_code =
      !error.code.empty() && error.code.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") == std::string::npos;
  if (!error.detail && !error.data && plain_code) {
    std::string text;
    text.reserve(error.code.size() + 12);
    text += "{\"code\":\"";
    text += error.code;
    text += "\"}";
    return text;
  }
  return command_error_to_json(std::move(error)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace scrivlane::ipc
