#include "ipc/command_error.h"

namespace scrivlane::ipc {

nlohmann::json command_error_to_json(V2CommandError error) {
  nlohmann::json out = nlohmann::json::object();
  out["code"] = std::move(error.code);
  if (error.detail) out["detail"] = std::move(*error.detail);
  if (error.data) out["data"] = std::move(*error.data);
  return out;
}

}  // namespace scrivlane::ipc
