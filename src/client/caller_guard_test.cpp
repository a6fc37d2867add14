/*
 * Tests how a caller scope is read from JSON and the order in which the guard refuses. The guard
 * test keeps one active client run and changes one aspect of the call at a time, then makes that
 * run inactive.
 */
#include "client/caller_guard.h"

#include <gtest/gtest.h>

#include "client/testing/command_world.h"
#include "ipc/caller_scope.h"

namespace scrivlane::client {
namespace {

using nlohmann::json;

// The caller reader's edge cases as the lifecycle wrappers meet them.
TEST(CallerScopeReader, OrderOfMembersAndEarlyRefusals) {
  // The parser stores members sorted by name, so the order in the text does not matter and the
  // first two cases read alike. The sorted order also decides which of two errors is reported. In
  // array form the empty run is refused before the missing resource is noticed.
  const struct {
    const char* text;
    const char* error;  // empty: reads
  } cases[] = {
      {R"({"resource":{"kind":"app"},"clientRun":"1:a","kind":"ui"})", ""},
      {R"({"clientRun":"1:a","kind":"ui","resource":{"kind":"app"}})", ""},
      // "zeta" sorts after clientRun, "abc" before it.
      {R"({"kind":"ui","clientRun":"","zeta":1,"resource":{"kind":"app"}})",
       "client run id must be a non-empty string"},
      {R"({"kind":"ui","clientRun":"","abc":1,"resource":{"kind":"app"}})",
       "unknown field `abc`, expected `clientRun` or `resource`"},
      {R"({"kind":"ui"})", "missing field `clientRun`"},
      {R"(["ui",""])", "client run id must be a non-empty string"},
      {R"(["ui","1:a"])", "invalid length 1, expected struct variant CallerScope::Ui with 2 elements"},
      {R"({"kind":"UI","clientRun":"1:a","resource":{"kind":"app"}})", "unknown variant `UI`, expected `ui` or `pure`"},
  };
  for (const auto& c : cases) {
    auto read = ipc::read_caller_scope(json::parse(c.text));
    if (*c.error == '\0') {
      EXPECT_TRUE(read) << c.text << ": " << read.error().text();
    } else {
      ASSERT_FALSE(read) << c.text;
      EXPECT_EQ(read.error().text(), c.error) << c.text;
    }
  }
}

TEST(GuardCurrentCaller, WindowPureClientThenResource) {
  BootstrapClientRegistry registry;
  const std::string run = "3:01J00000000000000000000000";
  testing::make_active_client(registry, run);
  // Dereferences the read caller unchecked, so each caller passed in must be one the reader
  // accepts.
  auto guard = [&](json caller, ipc::RequiredResource required, std::string_view webview = "main") {
    return guard_current_caller(registry, "main", webview, *ipc::read_caller_scope(caller), std::move(required));
  };
  const ipc::RequiredResource app{ipc::RequiredResource::App{}};
  const ipc::RequiredResource session5{ipc::RequiredResource::Session{5}};
  const json doc5 = {{"kind", "document-current"}, {"session", 5}};

  // The label comparison is case-sensitive. The resource would be refused too, so the code shows
  // that the label is checked first.
  EXPECT_EQ(guard(testing::ui_caller(run, doc5), app, "Main").error().code, "stale-client");
  EXPECT_EQ(guard(json::array({"pure"}), app).error().code, "stale-client");
  // This caller also has the wrong resource for `app`; "stale-client" shows that the run is
  // checked before it.
  EXPECT_EQ(guard(testing::ui_caller("2:old", doc5), app).error().code, "stale-client");
  // The same call with the current run gets as far as the resource check.
  EXPECT_EQ(guard(testing::ui_caller(run, doc5), app).error(), ipc::V2CommandError::invalid_resource());
  EXPECT_EQ(guard(testing::ui_caller(run, {{"kind", "app"}}), session5).error().code, "invalid-resource");
  // Run, label and session all match, so this is the call that passes.
  auto passed = guard(testing::ui_caller(run, doc5), session5);
  ASSERT_TRUE(passed);
  EXPECT_EQ(passed->client_run, run);
  EXPECT_EQ(passed->key, (ClientKey{"main", "main"}));

  // A delivered, not yet claimed client run is not current.
  registry.clients.lock()->entries.begin()->second.state = ClientEntryState::Delivered;
  // The call that just passed, repeated: only the entry's state differs, so the state alone causes
  // the refusal.
  EXPECT_EQ(guard(testing::ui_caller(run, doc5), session5).error().code, "stale-client");
}

}  // namespace
}  // namespace scrivlane::client
