// The application folder: where the core keeps its settings, modes, bridge files, pending
// injects, rescued documents and window state.
//
// It is "com.velto.scrivlane" inside the user's data folder: $XDG_DATA_HOME when that is set to
// an absolute path, else $HOME/.local/share. Every subsystem resolves it through this one
// function.
#pragma once

#include <string>
#include <string_view>

#include "base/build_info.h"
#include "base/error.h"

namespace scrivlane::platform {

inline constexpr std::string_view kAppIdentifier = base::kAppIdentifier;

// The application folder, computed from the environment (nothing is created). Fails with
// "neither XDG_DATA_HOME nor HOME is set" when no data folder can be found.
base::Result<std::string> app_folder();

// The application folder joined with `name` (for example "rescued").
base::Result<std::string> app_folder_entry(std::string_view name);

}  // namespace scrivlane::platform
