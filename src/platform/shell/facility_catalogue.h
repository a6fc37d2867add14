// The catalogue of the shell's facilities: every operation that a page may ask of the shell and
// of its plugins (dialogs, opener, updater, window state) by name, granted or not.
//
// A facility name is "{area}.{operation}"; the "." is what tells a facility call from a call of
// the application's own commands. The catalogue is the same for every shell: a shell that lacks
// a facility still knows its name, so that a grant is resolved against one list everywhere.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace scrivlane::platform {

enum class FacilityArea {
  Application,  // "app."
  Events,       // "event."
  Images,       // "image."
  Menus,        // "menu."
  Paths,        // "path."
  Resources,    // "resources."
  Tray,         // "tray."
  Webview,      // "webview."
  Window,       // "window."
  Dialogs,      // "dialog."
  Opener,       // "opener."
  Updater,      // "updater."
  WindowState,  // "window_state."
};

struct Facility {
  std::string_view name;
  FacilityArea area;
};

// Every facility, grouped by area in the order of FacilityArea; names are unique.
std::span<const Facility> facility_catalogue();

// The catalogue's entry named `name`; none for a name it does not hold.
std::optional<Facility> find_facility(std::string_view name);

// True when `command` names a facility rather than an application command: it holds a ".".
inline bool is_facility_name(std::string_view command) { return command.find('.') != std::string_view::npos; }

// The area's name as facility names spell it ("app", "window_state", …).
std::string_view facility_area_name(FacilityArea area);

}  // namespace scrivlane::platform
