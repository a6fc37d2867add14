/*
 * Works out the application folder from the environment, with the user database as the last
 * resort. The choice itself takes its inputs as arguments, so it can be tested without touching
 * the process; app_folder() feeds it the real ones unless a testing resolver is installed. A mutex
 * guards that resolver.
 */
#include "platform/app_folder.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "base/path.h"

namespace scrivlane::platform {

namespace {

std::mutex resolver_mu;
std::function<base::Result<std::string>()>& testing_resolver() {
  static std::function<base::Result<std::string>()> resolver;
  return resolver;
}

std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace

base::Result<std::string> resolve_app_folder(const AppFolderSources& sources) {
  if (sources.xdg_data_home && base::is_absolute_path(*sources.xdg_data_home)) {
    return base::join_path(*sources.xdg_data_home, kAppIdentifier);
  }
  std::optional<std::string> home = sources.home;
  // An empty HOME counts as unset. The lookup is called only here, and a missing lookup function
  // counts as no home.
  if (!home || home->empty()) home = sources.user_database_home ? sources.user_database_home() : std::nullopt;
  if (!home || home->empty()) return base::fail("unknown path");
  return base::join_path(base::join_path(*home, ".local/share"), kAppIdentifier);
}

std::optional<std::string> user_database_home() {
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 16384);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    // ERANGE means the buffer was too small. It doubles, for example from 16384, until it reaches
    // 1 MiB; after that the error gives none.
    if (rc == ERANGE && buffer.size() < (size_t{1} << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc == EINTR) continue;
    if (rc != 0 || found == nullptr || found->pw_dir == nullptr) return std::nullopt;
    // pw_dir points into the local buffer, so the text is copied before returning.
    return std::string(found->pw_dir);
  }
}

base::Result<std::string> app_folder() {
  {
    std::lock_guard lock(resolver_mu);
    // The resolver runs with the lock held, so it must not call app_folder() or install another
    // resolver.
    if (testing_resolver()) return testing_resolver()();
  }
  return resolve_app_folder({env_value("XDG_DATA_HOME"), env_value("HOME"), user_database_home});
}

base::Result<std::string> app_folder_entry(std::string_view name) {
  auto folder = app_folder();
  if (!folder) return folder;
  return base::join_path(*folder, name);
}

std::function<base::Result<std::string>()> set_app_folder_resolver_for_testing(
    std::function<base::Result<std::string>()> resolver) {
  std::lock_guard lock(resolver_mu);
  // After the swap the parameter holds the former resolver, which is what gets returned.
  std::swap(testing_resolver(), resolver);
  return resolver;
}

}  // namespace scrivlane::platform
