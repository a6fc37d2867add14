#include "ipc/command_table.h"

#include <gtest/gtest.h>

namespace scrivlane::ipc {
namespace {

TEST(CommandTable, FindsOnlyExactNamesAndRefusesANameTwice) {
  CommandTable table;
  EXPECT_EQ(table.find("v2_settings_read"), nullptr);  // not added: answered as unknown
  ASSERT_TRUE(table.add("v2_settings_read", CommandRuns::Async, [](platform::Invocation&&, platform::Shell&) {}));
  const CommandTable::Entry* entry = table.find("v2_settings_read");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->name, "v2_settings_read");
  EXPECT_EQ(entry->runs, CommandRuns::Async);
  for (std::string_view near : {"V2_settings_read", "v2_settings_read ", "v2_settings_readx", "v2_settings_rea",
                                " v2_settings_read", "v2_Settings_read", ""}) {
    EXPECT_EQ(table.find(near), nullptr) << near;
  }
  EXPECT_EQ(table.add("v2_settings_read", CommandRuns::Sync, {}).error().text(),
            "command v2_settings_read already exists");
  EXPECT_EQ(table.find("v2_settings_read")->runs, CommandRuns::Async);
  EXPECT_EQ(table.size(), 1u);
}

}  // namespace
}  // namespace scrivlane::ipc
