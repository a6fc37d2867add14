/*
 * Checks the order in which the folder sources are tried, first on the pure function with made-up
 * inputs and then on the process-wide functions. The latter read the real environment, so the
 * tests change it through a guard that puts it back at the end of its scope.
 */
#include "platform/app_folder.h"

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace scrivlane::platform {
namespace {

// Sets a variable, or unsets it for a null value, and restores the earlier state when destroyed,
// including having been unset. Only the name's pointer is kept, so the name must outlive the
// object.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    // Copied into a string, because the pointer from getenv may no longer be valid once setenv or
    // unsetenv has run.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~EnvVar() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

std::optional<std::string> opt(const char* text) { return text ? std::optional<std::string>(text) : std::nullopt; }

TEST(AppFolderTest, DataHomeThenHomeThenUserDatabase) {
  struct Case {
    const char* xdg;
    const char* home;
    const char* user_db;  // null: the user database has no home
    const char* folder;   // null: "unknown path"
  } cases[] = {
      {"/data", "/home/u", "/db", "/data/com.velto.scrivlane"},
      {nullptr, "/home/u", "/db", "/home/u/.local/share/com.velto.scrivlane"},
      {"", "/home/u", nullptr, "/home/u/.local/share/com.velto.scrivlane"},
      {"relative/dir", "/home/u", nullptr, "/home/u/.local/share/com.velto.scrivlane"},
      {nullptr, nullptr, "/db", "/db/.local/share/com.velto.scrivlane"},
      {"relative", "", "/db", "/db/.local/share/com.velto.scrivlane"},
      {nullptr, nullptr, nullptr, nullptr},
      {nullptr, "", "", nullptr},
  };
  for (const auto& c : cases) {
    // Counts the lookups: "/data" as data home must give 0, while "relative" with an empty HOME
    // must give 1.
    int asked = 0;
    AppFolderSources sources{opt(c.xdg), opt(c.home), [&] {
                               ++asked;
                               return opt(c.user_db);
                             }};
    auto folder = resolve_app_folder(sources);
    const bool home_given = c.home != nullptr && *c.home != '\0';
    const bool xdg_given = c.xdg != nullptr && *c.xdg == '/';
    EXPECT_EQ(asked, (home_given || xdg_given) ? 0 : 1) << (c.home ? c.home : "(unset)");
    if (c.folder == nullptr) {
      ASSERT_FALSE(folder.has_value());
      EXPECT_EQ(folder.error().text(), "unknown path");
    } else {
      ASSERT_TRUE(folder.has_value());
      EXPECT_EQ(*folder, c.folder);
    }
  }
}

TEST(AppFolderTest, ProcessResolverReadsTheEnvironmentAndTheUserDatabase) {
  {
    EnvVar xdg("XDG_DATA_HOME", "/data");
    EXPECT_EQ(*app_folder_entry("rescued"), "/data/com.velto.scrivlane/rescued");
  }
  // With both variables gone, the user database is the only source left for app_folder().
  EnvVar xdg("XDG_DATA_HOME", nullptr);
  EnvVar home("HOME", nullptr);
  std::optional<std::string> db = user_database_home();
  ASSERT_TRUE(db.has_value());  // the test runs as a user with a home folder
  EXPECT_EQ(*app_folder(), *db + "/.local/share/com.velto.scrivlane");
}

TEST(AppFolderTest, TestingResolverReplacesTheEnvironmentUntilRestored) {
  auto previous =
      set_app_folder_resolver_for_testing([] { return base::Result<std::string>(base::fail("unknown path")); });
  EXPECT_EQ(app_folder_entry("modes").error().text(), "unknown path");
  // Puts the former resolver back; if that was none, the environment counts again, as the next
  // check shows.
  set_app_folder_resolver_for_testing(std::move(previous));
  EnvVar xdg("XDG_DATA_HOME", "/data");
  EXPECT_EQ(*app_folder(), "/data/com.velto.scrivlane");
}

}  // namespace
}  // namespace scrivlane::platform
