// The application folder: where the core keeps its settings, modes, bridge files, pending
// injects, rescued documents and window state.
//
// It is "com.velto.scrivlane" inside the user's data folder: $XDG_DATA_HOME when that is set to
// an absolute path, else $HOME/.local/share, where HOME is the environment variable when it is
// set and not empty, else the home folder the user database gives the current user. Every
// subsystem resolves it through this one function.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/build_info.h"
#include "base/error.h"

namespace scrivlane::platform {

inline constexpr std::string_view kAppIdentifier = base::kAppIdentifier;

// What the resolver reads: the two environment variables (none when unset) and the lookup of
// the current user's home folder in the user database (none when it has no entry or no home).
struct AppFolderSources {
  std::optional<std::string> xdg_data_home;
  std::optional<std::string> home;
  std::function<std::optional<std::string>()> user_database_home;
};

// The application folder from `sources` (nothing is created). The user database is asked only
// when XDG_DATA_HOME is not absolute and HOME is unset or empty. Fails with "unknown path" when
// that gives no home folder either (an empty one included).
base::Result<std::string> resolve_app_folder(const AppFolderSources& sources);

// The current user's home folder from the user database (getpwuid_r); none without an entry.
std::optional<std::string> user_database_home();

// The application folder of the process: resolve_app_folder over the environment and the user
// database, or the testing resolver while one is installed. Thread-safe.
base::Result<std::string> app_folder();

// The application folder joined with `name` (for example "rescued").
base::Result<std::string> app_folder_entry(std::string_view name);

// Installs `resolver` in place of the environment for every later app_folder() (none restores
// the real one) and gives back the one installed before. A test that installs one restores the
// previous one.
std::function<base::Result<std::string>()> set_app_folder_resolver_for_testing(
    std::function<base::Result<std::string>()> resolver);

}  // namespace scrivlane::platform
