// The application's grant: the facilities of the shell that the page in the window "main" may
// call from the application's own content, and the opener's URL scope. Resolved against the
// shell's catalogue when the configuration is built; the application's own `v2_` commands are
// not in it (their guards confine them).
#pragma once

#include <span>
#include <string_view>

#include "base/error.h"
#include "platform/shell/facility_grant.h"

namespace scrivlane::config {

// The granted facility names, by area: application information 8, events 4, images 5, menus 22,
// paths 8, resources 1, tray 12, web view 5, window 30, native dialogs 3, opener 2 (100 in all);
// nothing of the updater or the window-state persistence.
std::span<const std::string_view> granted_facilities();

// The opener's URL scope, in order: "mailto:*", "tel:*", "http://*", "https://*".
std::span<const std::string_view> opener_url_scope();

// One entry per name of `names` for the window "main" and local content, with the opener's URL
// scope. Fails with the catalogue's refusal ("unknown facility `{}` in the grant") for a name the
// shell's catalogue does not hold.
base::Result<platform::FacilityGrant> app_grant(std::span<const std::string_view> names = granted_facilities());

}  // namespace scrivlane::config
