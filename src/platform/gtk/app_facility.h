// The application facilities of the page ("app.*") and, beside them, the path facilities
// (path_facility.h), which need the same configuration.
//
// Calls and answers:
//   app.name, app.version, app.identifier {}: the configuration's product name, version and
//     identifier.
//   app.bundle_type {}: the package format the build was made for (the CMake setting
//     SCRIVLANE_BUNDLE_TYPE, for example "deb"); null when the build names none, as it does today.
//   app.supports_multiple_windows {}: true (the shell holds any number of windows).
//   app.shell_version {}: the version of the web engine the shell runs on, WebKitGTK's runtime
//     version "major.minor.micro": what the page's behaviour depends on beside the application's
//     own version.
//   app.register_listener {}: from now on the calling web view hears each run event of the shell
//     as the event "app-run-event" with the payload {kind: "Ready", "ExitRequested", "Exit" or
//     "Reopen", code (ExitRequested: the exit status, null for a request of the user or the
//     system), hasVisibleWindows (Reopen)}. Answers the listener's id, from the counter that
//     event.listen numbers from.
//   app.remove_listener {id}: the listener hears nothing more; null. An id that names no listener
//     is refused.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/gtk/path_facility.h"
#include "platform/shell/shell.h"

namespace scrivlane::platform::gtk {

// The event a run event reaches a listening page as.
inline constexpr std::string_view kRunEventName = "app-run-event";

// The payload of the run event `event`, as above.
nlohmann::json run_event_payload(const RunEvent& event);

// The package format of this build; none when it names none.
std::optional<std::string> build_bundle_type();

class AppFacilities {
 public:
  // Sends the event `name` with the JSON text `payload` to the web view `webview`, never waiting.
  using EmitTo = std::function<void(const std::string& webview, std::string_view name, std::string payload)>;

  // Reads `config` at each call (it is set when the shell is built) and numbers listeners from
  // `next_listener`. The paths come from `paths` when given, else from the system
  // (system_path_sources, with the configuration's identifier).
  AppFacilities(const ShellConfig& config, std::atomic<unsigned>& next_listener, EmitTo emit_to,
                std::optional<PathSources> paths = std::nullopt);

  // Runs `name` when it is an application or a path facility and answers `call`; false, with
  // nothing answered, otherwise. Main thread only.
  bool run(std::string_view name, const Invocation& call);

  // Hands `event` to every web view with a listener, once each. Main thread only.
  void run_event(const RunEvent& event);

 private:
  nlohmann::json answer(std::string_view name, const Invocation& call, std::optional<std::string>& refusal);

  const ShellConfig& config_;
  std::atomic<unsigned>& next_listener_;
  EmitTo emit_to_;
  PathSources paths_;
  std::map<unsigned, std::string> listeners_;  // id -> the web view that registered it
};

}  // namespace scrivlane::platform::gtk
