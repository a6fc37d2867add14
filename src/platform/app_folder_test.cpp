#include "platform/app_folder.h"

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace scrivlane::platform {
namespace {

class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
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

TEST(AppFolderTest, DataHomeThenHome) {
  struct Case {
    const char* xdg;
    const char* home;
    const char* folder;  // null: no folder
  } cases[] = {
      {"/data", "/home/u", "/data/com.velto.scrivlane"},
      {nullptr, "/home/u", "/home/u/.local/share/com.velto.scrivlane"},
      {"", "/home/u", "/home/u/.local/share/com.velto.scrivlane"},
      {"relative/dir", "/home/u", "/home/u/.local/share/com.velto.scrivlane"},
      {nullptr, nullptr, nullptr},
      {nullptr, "", nullptr},
  };
  for (const auto& c : cases) {
    EnvVar xdg("XDG_DATA_HOME", c.xdg);
    EnvVar home("HOME", c.home);
    auto folder = app_folder();
    if (c.folder == nullptr) {
      EXPECT_FALSE(folder.has_value());
    } else {
      ASSERT_TRUE(folder.has_value());
      EXPECT_EQ(*folder, c.folder);
      EXPECT_EQ(*app_folder_entry("rescued"), std::string(c.folder) + "/rescued");
    }
  }
}

}  // namespace
}  // namespace scrivlane::platform
