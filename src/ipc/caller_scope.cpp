#include "ipc/caller_scope.h"

#include "ipc/field_contract.h"
#include "ipc/operation_id.h"

namespace scrivlane::ipc {

base::Result<CallerScope> read_caller_scope(const base::Json& value) {
  using CS = CallerScope;
  using base::json_member;
  using base::json_variant;
  using base::JsonRecord;
  static const base::JsonTaggedEnum<CS> caller(
      "CallerScope",
      {
          json_variant<CS>("ui", JsonRecord<CS::Ui>::variant(
                                     "CallerScope", "Ui",
                                     {json_member("clientRun", &CS::Ui::client_run, read_client_run),
                                      json_member("resource", &CS::Ui::resource, read_resource_scope)})),
          json_variant<CS>("pure", JsonRecord<CS::Pure>::variant("CallerScope", "Pure", {})),
      });
  return caller.read(value);
}

namespace {

// The text member `key` of `object`, or null.
const std::string* string_member(const base::Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

std::optional<ResourceScope> read_plain_resource_scope(const base::Json& value) {
  if (!value.is_object()) return std::nullopt;
  const std::string* kind = string_member(value, "kind");
  if (kind == nullptr) return std::nullopt;
  if (*kind == "app" && value.size() == 1) return ResourceScope{ResourceScope::App{}};
  if (*kind == "document-current" && value.size() == 2) {
    auto session = value.find("session");
    if (session == value.end() || !session->is_number_integer()) return std::nullopt;
    uint64_t n = 0;
    if (session->is_number_unsigned()) {
      n = session->get<uint64_t>();
    } else if (const int64_t signed_n = session->get<int64_t>(); signed_n > 0) {
      n = static_cast<uint64_t>(signed_n);
    }
    if (n < 1 || n > base::kMaxSafeInteger) return std::nullopt;
    return ResourceScope{ResourceScope::DocumentCurrent{n}};
  }
  return std::nullopt;
}

}  // namespace

std::optional<CallerScope> read_plain_caller_scope(const base::Json& value) {
  if (!value.is_object()) return std::nullopt;
  const std::string* kind = string_member(value, "kind");
  if (kind == nullptr) return std::nullopt;
  if (*kind == "pure" && value.size() == 1) return CallerScope{CallerScope::Pure{}};
  if (*kind != "ui" || value.size() != 3) return std::nullopt;
  const std::string* client_run = string_member(value, "clientRun");
  if (client_run == nullptr || client_run->empty()) return std::nullopt;
  auto resource_member = value.find("resource");
  if (resource_member == value.end()) return std::nullopt;
  std::optional<ResourceScope> resource = read_plain_resource_scope(*resource_member);
  if (!resource) return std::nullopt;
  return CallerScope{CallerScope::Ui{*client_run, std::move(*resource)}};
}

}  // namespace scrivlane::ipc
