/*
 * Drives GuardedCall through a fake command world, recording how far each attempt gets: refused by
 * enter, refused by recheck, or through both. One table covers refusals and successes with nothing
 * changing in between, then the wait hook retires the client run between the two steps. A separate
 * test leaves the registry out of the shell.
 */
#include "client/guarded_call.h"

#include <gtest/gtest.h>

#include "client/testing/command_world.h"
#include "platform/shell/testing/fake_shell.h"

namespace scrivlane::client {
namespace {

using nlohmann::json;

// `entered` true with `rechecked` false means the recheck refused; both false means enter did.
// `failure` holds the error of whichever step refused.
struct Outcome {
  bool entered = false;
  bool rechecked = false;
  std::optional<ipc::CommandFailure> failure;
};

TEST(GuardedCall, EachGuardInTurnThenTheRecheckUnderTheFamilyLock) {
  testing::CommandWorld world;
  // Taken before the hook below loads a page, so it stays the run that verified callers are
  // compared with.
  const std::string run = world.client_run();
  const ipc::RequiredResource app{ipc::RequiredResource::App{}};
  const ipc::RequiredResource session{ipc::RequiredResource::Session{world.session()}};
  auto attempt = [&](json caller, const ipc::RequiredResource& required, std::string_view webview = "main") {
    const ipc::CommandContext context{world.shell, "test_guarded", "main", webview};
    Outcome out;
    // The scope is dereferenced unchecked, so each `caller` passed in must be one that parses.
    auto call = GuardedCall::enter(context, *ipc::read_caller_scope(caller), required);
    if (!call) {
      out.failure = call.error();
      return out;
    }
    out.entered = true;
    EXPECT_EQ(&call->registry(), world.registry.get());
    EXPECT_EQ(call->caller().client_run, run);
    EXPECT_EQ(call->caller().key, (ClientKey{"main", "main"}));
    if (auto again = call->recheck(); !again) {
      out.failure = again.error();
      return out;
    }
    out.rechecked = true;
    return out;
  };
  const ipc::CommandFailure stale{ipc::V2CommandError::stale_client()};
  const ipc::CommandFailure invalid{ipc::V2CommandError::invalid_resource()};

  // A row's `failure` settles all three expectations: with a value, enter itself must refuse; with
  // nullopt, both steps must pass. In the other-document row the caller names session() + 1 while
  // session() is required, so the answer is `invalid`.
  const struct {
    const char* what;
    json caller;
    const ipc::RequiredResource* required;
    std::string_view webview;
    std::optional<ipc::CommandFailure> failure;
  } cases[] = {
      {"another web view", world.app_caller(), &app, "side", stale},
      {"a pure caller", json::array({"pure"}), &app, "main", stale},
      {"a client run not current", testing::ui_caller("2:old", {{"kind", "app"}}), &app, "main", stale},
      {"a resource that does not meet the required one", world.app_caller(), &session, "main", invalid},
      {"the session of another document",
       world.caller({{"kind", "document-current"}, {"session", world.session() + 1}}), &session, "main", invalid},
      {"every guard met", world.session_caller(), &session, "main", std::nullopt},
      {"the application", world.app_caller(), &app, "main", std::nullopt},
  };
  for (const auto& c : cases) {
    Outcome out = attempt(c.caller, *c.required, c.webview);
    EXPECT_EQ(out.failure, c.failure) << c.what;
    EXPECT_EQ(out.entered, !c.failure) << c.what;
    EXPECT_EQ(out.rechecked, !c.failure) << c.what;
  }

  // A client run retired between enter and the recheck, through the one hook: enter passes, the
  // recheck refuses, and the hook runs once per successful enter only.
  int runs = 0;
  // The hook captures locals by reference, so the previous one must be put back before this test
  // returns.
  auto previous = set_guarded_call_wait_hook_for_testing([&] {
    ++runs;
    world.page_load();
  });
  // The guards pass, then the hook loads a page before enter returns, so the recheck meets a
  // retired run.
  Outcome retired = attempt(world.app_caller(), app);
  EXPECT_TRUE(retired.entered);
  EXPECT_FALSE(retired.rechecked);
  EXPECT_EQ(retired.failure, stale);
  EXPECT_EQ(attempt(world.app_caller(), app).failure, stale);  // refused by enter: no hook
  set_guarded_call_wait_hook_for_testing(std::move(previous));
  EXPECT_EQ(runs, 1);
}

// A "pure" caller is refused as stale when the registry exists, so getting the shell's rejection
// here shows that the registry lookup comes before the caller guards.
TEST(GuardedCall, WithoutTheRegistryTheShellRejects) {
  platform::testing::FakeShell shell;
  const ipc::CommandContext context{shell, "test_guarded", "main", "main"};
  auto call = GuardedCall::enter(context, *ipc::read_caller_scope(json::array({"pure"})),
                                 ipc::RequiredResource{ipc::RequiredResource::App{}});
  ASSERT_FALSE(call);
  EXPECT_EQ(call.error(),
            ipc::CommandFailure(ipc::ShellRejection{
                "state not managed for field `registry` on command `test_guarded`. You must call `.manage()` before "
                "using this command"}));
}

}  // namespace
}  // namespace scrivlane::client
