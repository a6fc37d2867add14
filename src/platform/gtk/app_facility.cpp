/*
 * Answers the page's "app.*" calls and passes the shell's run events to the web views that asked
 * for them. `run` offers a name to the path facilities first, then lets `answer` compute a value
 * or a refusal and sends whichever it got. Registering and removing listeners edits `listeners_`,
 * which `run_event` later reads to decide where to send; the map has no lock, so all of this stays
 * on the main thread.
 */
#include "platform/gtk/app_facility.h"

#include <webkit2/webkit2.h>

#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/shell/shell_texts.h"

#ifndef SCRIVLANE_BUNDLE_TYPE
#define SCRIVLANE_BUNDLE_TYPE ""
#endif

namespace scrivlane::platform::gtk {

namespace {

using nlohmann::json;

std::string_view run_event_kind(RunEventKind kind) {
  switch (kind) {
    case RunEventKind::Ready:
      return "Ready";
    case RunEventKind::ExitRequested:
      return "ExitRequested";
    case RunEventKind::Exit:
      return "Exit";
    case RunEventKind::Reopen:
      return "Reopen";
  }
  return "";
}

}  // namespace

json run_event_payload(const RunEvent& event) {
  json payload{{"kind", run_event_kind(event.kind)}};
  // The key is present even without an exit code, as null, so the page can tell a user's request
  // from a status such as 3.
  if (event.kind == RunEventKind::ExitRequested)
    payload["code"] = event.exit_code ? json(*event.exit_code) : json(nullptr);
  if (event.kind == RunEventKind::Reopen) payload["hasVisibleWindows"] = event.has_visible_windows;
  return payload;
}

std::optional<std::string> build_bundle_type() {
  constexpr std::string_view kBundleType = SCRIVLANE_BUNDLE_TYPE;
  if (kBundleType.empty()) return std::nullopt;
  return std::string(kBundleType);
}

AppFacilities::AppFacilities(const ShellConfig& config, std::atomic<unsigned>& next_listener, EmitTo emit_to,
                             std::optional<PathSources> paths)
    : config_(config), next_listener_(next_listener), emit_to_(std::move(emit_to)) {
  // The identifier is read when a path is asked for, not now, since the configuration may be
  // filled later. The lambda holds `this`, so the object must stay at its address.
  paths_ = paths ? std::move(*paths) : system_path_sources([this] { return config_.identifier; });
}

bool AppFacilities::run(std::string_view name, const Invocation& call) {
  if (run_path_facility(paths_, name, call, call.responder)) return true;
  // From here on the call is always answered: an unknown "app." name is refused, not handed back
  // with false.
  if (!name.starts_with("app.")) return false;
  Responder responder = call.responder;
  std::optional<std::string> refusal;
  // Null is a valid answer, so failure is signalled by `refusal` alone.
  json value = answer(name, call, refusal);
  if (refusal) {
    responder.reject_message(*refusal);
  } else {
    responder.resolve(value);
  }
  return true;
}

json AppFacilities::answer(std::string_view name, const Invocation& call, std::optional<std::string>& refusal) {
  if (name == "app.name") return config_.product_name;
  if (name == "app.version") return config_.version;
  if (name == "app.identifier") return config_.identifier;
  if (name == "app.bundle_type") {
    auto type = build_bundle_type();
    return type ? json(*type) : json(nullptr);
  }
  if (name == "app.supports_multiple_windows") return true;
  if (name == "app.shell_version") {
    return fmt::format("{}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(), webkit_get_micro_version());
  }
  if (name == "app.register_listener") {
    // fetch_add returns the value before the increment: a counter at 40 gives id 40 and moves to
    // 41.
    unsigned id = next_listener_.fetch_add(1);
    listeners_[id] = call.webview_label;
    return id;
  }
  if (name == "app.remove_listener") {
    const json* id = call.arg("id");
    // The range is checked before narrowing to unsigned, where 2^32 + 40 would wrap to 40 and
    // remove another listener.
    if (!id || !id->is_number_unsigned() || id->get<uint64_t>() > UINT32_MAX) {
      refusal = invalid_args_text("id", name, "a listener id");
      return nullptr;
    }
    if (listeners_.erase(id->get<unsigned>()) == 0) {
      refusal = fmt::format("listener {} is not registered", id->get<uint64_t>());
    }
    return nullptr;
  }
  refusal = facility_not_available_text(name);
  return nullptr;
}

void AppFacilities::run_event(const RunEvent& event) {
  if (listeners_.empty() || !emit_to_) return;
  // The set merges listeners of one web view: ids 40 and 41 of "main" and 42 of "side" give two
  // sends.
  std::set<std::string> webviews;
  for (const auto& [_, webview] : listeners_) webviews.insert(webview);
  const std::string payload = run_event_payload(event).dump();
  for (const auto& webview : webviews) emit_to_(webview, kRunEventName, payload);
}

}  // namespace scrivlane::platform::gtk
