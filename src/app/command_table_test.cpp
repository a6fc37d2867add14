/*
 * Pins down the fixed command list and the lookup rules of the table. The first test walks the
 * descriptors and compares names, family sizes and the set of asynchronous commands with expected
 * values, so a change to the list has to be made here as well. The second plugs in a single body
 * and checks which names reach it and how the refusals are worded.
 */
#include "app/command_table.h"

#include <map>
#include <set>

#include <gtest/gtest.h>

namespace scrivlane::app {
namespace {

TEST(CommandTable, HoldsTheSixtyFiveCommandsByFamilyWithSevenAsync) {
  auto all = command_descriptors();
  ASSERT_EQ(all.size(), 65u);
  std::set<std::string_view> names;
  std::map<CommandFamily, int> sizes;
  std::set<std::string_view> async;
  for (const auto& d : all) {
    // The second member of insert's result is false for a repeated name, which the table's index
    // could not hold twice.
    EXPECT_TRUE(names.insert(d.name).second) << d.name;
    // The bounds are tight: "v2_settings_read" has 16 characters and
    // "v2_document_mutation_move_to_graveyard" has 38.
    EXPECT_GE(d.name.size(), 16u) << d.name;
    EXPECT_LE(d.name.size(), 38u) << d.name;
    EXPECT_TRUE(d.name.starts_with("v2_")) << d.name;
    ++sizes[d.family];
    if (d.runs == CommandRuns::Async) async.insert(d.name);
  }
  // The sizes add up to 65. Comparing whole maps also catches a family that is missing or was not
  // expected.
  EXPECT_EQ(sizes, (std::map<CommandFamily, int>{{CommandFamily::Lifecycle, 12},
                                                 {CommandFamily::DocumentMutation, 13},
                                                 {CommandFamily::Material, 7},
                                                 {CommandFamily::Proof, 4},
                                                 {CommandFamily::Compile, 3},
                                                 {CommandFamily::Discussion, 12},
                                                 {CommandFamily::Inject, 4},
                                                 {CommandFamily::Update, 3},
                                                 {CommandFamily::Settings, 5},
                                                 {CommandFamily::Platform, 2}}));
  EXPECT_EQ(async, (std::set<std::string_view>{"v2_document_mutation_read_diary", "v2_document_mutation_save_asset",
                                               "v2_document_mutation_read_provenance", "v2_material_import_file",
                                               "v2_update_check_update", "v2_update_install_update",
                                               "v2_settings_list_models"}));
  // Async commands fetch no state in the dispatcher (their tasks do), except the install.
  for (const auto& d : all) {
    if (d.runs == CommandRuns::Async && d.name != "v2_update_install_update") EXPECT_TRUE(d.state_keys().empty());
  }
  const CommandTable table;
  // The span refers to the descriptor inside `table`, so the table has to stay alive; the keys are
  // copied into a vector because spans have no equality operator.
  auto keys = table.descriptor("v2_document_mutation_capture_title")->state_keys();
  EXPECT_EQ(std::vector<std::string_view>(keys.begin(), keys.end()),
            (std::vector<std::string_view>{"registry", "state", "discussions", "revisions"}));
  EXPECT_EQ(table.descriptor("v2_lifecycle_client_hello")->resource, ResourceKind::OwnChecks);
  EXPECT_EQ(table.descriptor("v2_proof_check_proof")->resource, ResourceKind::OwnChecks);
  EXPECT_EQ(table.descriptor("v2_lifecycle_set_conflict_hold")->resource, ResourceKind::Session);
}

TEST(CommandTable, FindsOnlyExactNamesWithABody) {
  CommandTable table;
  EXPECT_EQ(table.find("v2_settings_read"), nullptr);  // no body yet: answered as unknown
  ASSERT_TRUE(table.set_body("v2_settings_read", [](platform::Invocation&&, platform::Shell&) {}).has_value());
  EXPECT_NE(table.find("v2_settings_read"), nullptr);
  // The real name has a body by now, so a null here can only come from the name: other case, a
  // space at either end, one character more or less, or nothing at all.
  for (std::string_view near : {"V2_settings_read", "v2_settings_read ", "v2_settings_readx", "v2_settings_rea",
                                " v2_settings_read", "v2_Settings_read", ""}) {
    EXPECT_EQ(table.find(near), nullptr) << near;
  }
  EXPECT_EQ(table.set_body("v2_settings_read", [](platform::Invocation&&, platform::Shell&) {}).error().text(),
            "command v2_settings_read already has a body");
  EXPECT_EQ(table.set_body("v2_nothing", [](platform::Invocation&&, platform::Shell&) {}).error().text(),
            "unknown command v2_nothing");
  // The empty body plays no part, because the name is checked first.
  EXPECT_EQ(table.add({"v2_settings_read", CommandFamily::Settings, {}, ResourceKind::App, CommandRuns::Sync}, {})
                .error()
                .text(),
            "command v2_settings_read already exists");
}

}  // namespace
}  // namespace scrivlane::app
