/*
 * Reads a caller scope from JSON in two ways. read_caller_scope goes through declared variants and
 * explains a refusal with an error. The plain readers look straight at the sorted members, accept
 * only a few exact shapes and otherwise answer no without a reason, so their no does not mean that
 * the value is invalid.
 */
#include "ipc/caller_scope.h"

#include <type_traits>

#include "ipc/field_contract.h"
#include "ipc/operation_id.h"

namespace scrivlane::ipc {

base::Result<CallerScope> read_caller_scope(const base::Json& value) {
  using CS = CallerScope;
  using base::json_member;
  using base::json_variant;
  using base::JsonRecord;
  // Built on the first call and shared by later ones; the language makes that first initialisation
  // safe across threads.
  static const base::JsonTaggedEnum<CS> caller(
      "CallerScope", {
                         json_variant<CS>("ui", JsonRecord<CS::Ui>::variant(
                                                    "CallerScope", "Ui",
                                                    {json_member("clientRun", &CS::Ui::client_run, read_client_run),
                                                     json_member("resource", &CS::Ui::resource, read_resource_scope)})),
                         json_variant<CS>("pure", JsonRecord<CS::Pure>::variant("CallerScope", "Pure", {})),
                     });
  return caller.read(value);
}

namespace {

// An object's members, sorted by key bytes (the order of base::Json objects).
using Members = base::Json::object_t;

// Compared as views, so that a comparison with a literal is a few word compares, not a call.
bool equals(const std::string& s, std::string_view literal) {
  return s.size() == literal.size() && std::char_traits<char>::compare(s.data(), literal.data(), literal.size()) == 0;
}

bool is_text(const base::Json& value, std::string_view text) {
  // get_ptr gives null for a value of another type, so a non-string is a mismatch and throws
  // nothing.
  const std::string* s = value.get_ptr<const std::string*>();
  return s != nullptr && equals(*s, text);
}

// Accepts {"kind":"app"} alone, or "document-current" with a session. An extra member changes the
// count and gives nullopt.
std::optional<ResourceScope> read_plain_resource_scope(const base::Json& value) {
  const Members* members = value.get_ptr<const Members*>();
  if (members == nullptr || members->empty()) return std::nullopt;
  auto it = members->begin();
  if (!equals(it->first, "kind")) return std::nullopt;
  if (members->size() == 1) {
    if (!is_text(it->second, "app")) return std::nullopt;
    return ResourceScope{ResourceScope::App{}};
  }
  // "kind" < "session".
  if (members->size() != 2 || !is_text(it->second, "document-current")) return std::nullopt;
  ++it;
  const base::Json& session = it->second;
  if (!equals(it->first, "session") || !session.is_number_integer()) return std::nullopt;
  // Integers may be stored as signed or unsigned. A signed value of zero or less leaves n at 0, so
  // the one range check below refuses it: -4 stays 0 and fails n < 1.
  uint64_t n = 0;
  if (session.is_number_unsigned()) {
    n = session.get<uint64_t>();
  } else if (const int64_t signed_n = session.get<int64_t>(); signed_n > 0) {
    n = static_cast<uint64_t>(signed_n);
  }
  if (n < 1 || n > base::kMaxSafeInteger) return std::nullopt;
  return ResourceScope{ResourceScope::DocumentCurrent{n}};
}

// The plain reader for a read-only `value` (the client run copied) or for one the call owns (the
// client run moved out, only once the whole caller has read), written into `out` in place.
template <class J>
bool plain_caller_scope(J& value, CallerScope& out) {
  using M = std::conditional_t<std::is_const_v<J>, const Members, Members>;
  using S = std::conditional_t<std::is_const_v<J>, const std::string, std::string>;
  M* members = value.template get_ptr<M*>();
  if (members == nullptr) return false;
  if (members->size() == 1) {
    // With a single member the only match is the pure caller; a lone "kind" of "ui" is refused
    // because its other two members are absent.
    const auto& [key, kind] = *members->begin();
    if (!equals(key, "kind") || !is_text(kind, "pure")) return false;
    out.value.template emplace<CallerScope::Pure>();
    return true;
  }
  if (members->size() != 3) return false;
  // "clientRun" < "kind" < "resource".
  auto it = members->begin();
  // Sorted keys let three steps of the iterator replace three lookups. An unexpected key shows up
  // as a mismatch at its position.
  auto& [run_key, run] = *it++;
  const auto& [kind_key, kind] = *it++;
  const auto& [resource_key, resource_value] = *it;
  if (!equals(run_key, "clientRun") || !equals(kind_key, "kind") || !equals(resource_key, "resource")) return false;
  if (!is_text(kind, "ui")) return false;
  S* client_run = run.template get_ptr<S*>();
  if (client_run == nullptr || client_run->empty()) return false;
  // The resource is the last thing that can fail and is read before anything is written or moved.
  // A refusal therefore leaves both `out` and `value` as they were.
  std::optional<ResourceScope> resource = read_plain_resource_scope(resource_value);
  if (!resource) return false;
  CallerScope::Ui& ui = out.value.template emplace<CallerScope::Ui>();
  if constexpr (std::is_const_v<J>) {
    ui.client_run = *client_run;
  } else {
    ui.client_run = std::move(*client_run);
  }
  ui.resource = std::move(*resource);
  return true;
}

}  // namespace

std::optional<CallerScope> read_plain_caller_scope(const base::Json& value) {
  // Starts with a default scope for the reader to fill in place and drops it on a mismatch, so the
  // default never reaches the caller.
  std::optional<CallerScope> out(std::in_place);
  if (!plain_caller_scope(value, *out)) out.reset();
  return out;
}

// After a match with a ui caller, the "clientRun" text in `value` has been moved from and must not
// be relied on. After nullopt, `value` is intact and can still go to read_caller_scope.
std::optional<CallerScope> take_plain_caller_scope(base::Json& value) {
  std::optional<CallerScope> out(std::in_place);
  if (!plain_caller_scope(value, *out)) out.reset();
  return out;
}

// On false, `out` keeps what it held before the call.
bool take_plain_caller_scope(base::Json& value, CallerScope& out) { return plain_caller_scope(value, out); }

}  // namespace scrivlane::ipc
