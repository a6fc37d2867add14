#include "ipc/command_table.h"

#include <string>
#include <vector>

#include <fmt/format.h>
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

// Hundreds of names, many of one length that differ only in bytes the hash does not sample,
// through every growth of the table: each finds its own entry, and a near name finds none.
TEST(CommandTable, FindsEveryNameThroughGrowthAndSharedHashes) {
  CommandTable table;
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) {
    std::string name = "v2_family_command_name_of_test";  // 30 bytes
    name[9] = static_cast<char>('a' + i % 26);            // not a sampled byte
    name[10] = static_cast<char>('a' + i / 26);
    if (i % 3 == 0) name = fmt::format("v2_{}", i);  // shorter than one word
    if (i % 3 == 1) name += std::to_string(i);
    names.push_back(name);
  }
  for (size_t i = 0; i < names.size(); ++i) {
    ASSERT_TRUE(table.add(names[i], i % 2 ? CommandRuns::Sync : CommandRuns::Async,
                          [](platform::Invocation&&, platform::Shell&) {}))
        << names[i];
  }
  EXPECT_EQ(table.size(), names.size());
  for (const std::string& name : names) {
    const CommandTable::Entry* entry = table.find(name);
    ASSERT_NE(entry, nullptr) << name;
    EXPECT_EQ(entry->name, name);
    EXPECT_EQ(table.find(name + "x"), nullptr);
    EXPECT_FALSE(table.add(name, CommandRuns::Sync, {}));
  }
  EXPECT_EQ(table.find("v2_family_command_name_of_tesz"), nullptr);
}

}  // namespace
}  // namespace scrivlane::ipc
