#include "app/dispatcher.h"

#include <future>
#include <stdexcept>

#include <gtest/gtest.h>

#include "platform/testing/shell_harness.h"
#include "base/poison_mutex.h"
#include "platform/shell_command_support.h"

namespace scrivlane::app {
namespace {

using nlohmann::json;
using platform::Invocation;
using platform::Shell;

struct Counter {
  base::PoisonMutex<int> mu;
};

class DispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    table_ = std::make_shared<CommandTable>();
    h_.shell().states().manage(counter_);
  }
  void add(std::string name, CommandRuns runs, CommandBody body) {
    ASSERT_TRUE(table_->add({name, CommandFamily::Settings, {}, ResourceKind::App, runs}, std::move(body)).has_value());
  }
  void start() {
    h_.shell().set_invoke_handler(invoke_handler_shim(std::make_shared<const Dispatcher>(table_)));
    h_.start();
  }

  std::shared_ptr<CommandTable> table_;
  std::shared_ptr<Counter> counter_ = std::make_shared<Counter>();
  platform::testing::ShellHarness h_;
};

TEST_F(DispatcherTest, SyncBodyThatThrowsIsAnsweredInternalPanicWithItsLockPoisonedAndTheShellGoesOn) {
  add("test_sync_throw", CommandRuns::Sync, [](Invocation&& inv, Shell& app) {
    auto counter = platform::fetch_command_state<Counter>(app, inv, "counter");
    auto guard = counter->mu.lock();
    ++*guard;
    throw std::runtime_error("half-way through");
  });
  add("test_sync_count", CommandRuns::Sync, [](Invocation&& inv, Shell& app) {
    auto counter = platform::fetch_command_state<Counter>(app, inv, "counter");
    auto guard = counter->mu.lock();
    inv.responder.resolve(json{{"count", *guard}, {"poisoned", guard.was_poisoned()}});
  });
  add("test_sync_int", CommandRuns::Sync, [](Invocation&&, Shell&) { throw 42; });
  start();

  h_.invoke(1, "test_sync_throw");
  h_.invoke(2, "test_sync_count");
  h_.invoke(3, "test_sync_int");
  EXPECT_EQ(h_.response(1)["error"],
            (json{{"code", "internal-panic"}, {"detail", "test_sync_throw: half-way through"}}));
  EXPECT_EQ(h_.response(2)["value"], (json{{"count", 1}, {"poisoned", true}}));
  EXPECT_EQ(h_.response(3)["error"],
            (json{{"code", "internal-panic"}, {"detail", "test_sync_int: non-string panic payload"}}));
  EXPECT_TRUE(counter_->mu.is_poisoned());
}

TEST_F(DispatcherTest, AsyncBodyRunsAfterDispatchReturnsAndItsPanicNamesTheCommand) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  add("test_async_wait", CommandRuns::Async, [released](Invocation&& inv, Shell&) {
    released.wait();
    inv.responder.resolve("done");
  });
  add("test_async_throw", CommandRuns::Async,
      [](Invocation&&, Shell&) { throw std::runtime_error(std::string(301, 'x')); });
  start();

  // The first call is still waiting while later ones are answered.
  h_.invoke(1, "test_async_wait");
  h_.invoke(2, "test_async_throw");
  json panic = h_.response(2)["error"];
  EXPECT_EQ(panic["code"], "internal-panic");
  EXPECT_EQ(panic["detail"], "test_async_throw: " + std::string(300, 'x') + "…");
  h_.on_main([] {});
  for (const auto& l : h_.lines()) EXPECT_NE(l["id"], 1) << "answered before release";
  release.set_value();
  EXPECT_EQ(h_.response(1)["value"], "done");
}

TEST_F(DispatcherTest, UnservedNamesAreLeftToTheShellAndWrappersUseTheShellTexts) {
  add("test_envelope", CommandRuns::Sync, [](Invocation&& inv, Shell&) {
    if (const json* env = platform::require_command_arg(inv, "envelope")) inv.responder.resolve(*env);
  });
  add("test_unmanaged", CommandRuns::Sync, [](Invocation&& inv, Shell& app) {
    struct NeverRegistered {};
    if (platform::fetch_command_state<NeverRegistered>(app, inv, "quit")) inv.responder.resolve(true);
  });
  start();

  h_.invoke(1, "v2_settings_read");  // a real command whose body has not landed
  h_.invoke(2, "test_envelope");
  h_.invoke(3, "test_envelope", {{"envelope", nullptr}});
  h_.invoke(4, "test_unmanaged");
  EXPECT_EQ(h_.response(1)["error"], "Command v2_settings_read not found");
  EXPECT_EQ(h_.response(2)["error"],
            "invalid args `envelope` for command `test_envelope`: command test_envelope missing required key "
            "envelope");
  EXPECT_EQ(h_.response(3)["value"], nullptr);
  EXPECT_EQ(h_.response(4)["error"],
            "state not managed for field `quit` on command `test_unmanaged`. You must call `.manage()` before "
            "using this command");
}

TEST(Dispatcher, ReleasesAnUnknownCallUnansweredAndUntouched) {
  Dispatcher dispatcher(std::make_shared<CommandTable>());
  platform::HeadlessShell shell(nullptr, 1);
  bool answered = false;
  Invocation inv;
  inv.command = "v2_nope";
  inv.args = {{"envelope", 1}};
  inv.responder = platform::Responder([&](platform::InvokeAnswer) { answered = true; });
  EXPECT_FALSE(dispatcher.dispatch(std::move(inv), shell));
  EXPECT_FALSE(answered);
  EXPECT_EQ(inv.args, (json{{"envelope", 1}}));
}

}  // namespace
}  // namespace scrivlane::app
