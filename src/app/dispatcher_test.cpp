/*
 * Drives the dispatcher in two ways: through a shell harness, where calls go in under a numeric id
 * and answers come back as JSON looked up by that id, and directly on a shell whose loop never
 * runs. A fixture test first fills the table, then calls start(), then invokes. The handlers and
 * the test share one Counter, which the handlers find by type among the shell's managed states.
 */
#include "app/dispatcher.h"

#include <future>
#include <stdexcept>

#include <gtest/gtest.h>

#include "base/poison_mutex.h"
#include "ipc/command_wrapper.h"
#include "platform/shell/testing/invocation.h"
#include "platform/shell/testing/shell_harness.h"

namespace scrivlane::app {
namespace {

using ipc::CommandRuns;
using nlohmann::json;
using platform::Invocation;
using platform::Shell;

// The lock remembers an exception that unwound through one of its guards, so a later call can see
// that the value may be half-changed.
struct Counter {
  base::PoisonMutex<int> mu;
};

class DispatcherTest : public ::testing::Test {
 protected:
  // The fixture keeps its own pointer to the counter, so a test can look at the lock after the
  // handlers are done with it.
  void SetUp() override {
    table_ = std::make_shared<ipc::CommandTable>();
    h_.shell().states().manage(counter_);
  }
  // A name the table refuses fails the test; the assertion returns from this helper only, not from
  // the test body.
  void add(std::string name, CommandRuns runs, ipc::CommandHandler handler) {
    ASSERT_TRUE(table_->add(name, runs, std::move(handler)).has_value());
  }
  // Call this after the last add(): the dispatcher shares table_ and reads it without a lock.
  void start() {
    h_.shell().set_invoke_handler(invoke_handler_shim(std::make_shared<const Dispatcher>(table_)));
    h_.start();
  }

  std::shared_ptr<ipc::CommandTable> table_;
  std::shared_ptr<Counter> counter_ = std::make_shared<Counter>();
  // Declared last and so destroyed first, while the fixture still holds the table and the counter.
  platform::testing::ShellHarness h_;
};

TEST_F(DispatcherTest, SyncBodyThatThrowsIsAnsweredInternalPanicWithItsLockPoisonedAndTheShellGoesOn) {
  add("test_sync_throw", CommandRuns::Sync, [](Invocation&&, Shell& app) {
    auto counter = app.states().try_get<Counter>();
    auto guard = counter->mu.lock();
    // The change stays although the body fails: the next command reads a count of 1.
    ++*guard;
    // The guard is still alive here, so its destructor runs during the unwinding and poisons the
    // lock.
    throw std::runtime_error("half-way through");
  });
  add("test_sync_count", CommandRuns::Sync, [](Invocation&& inv, Shell& app) {
    auto counter = app.states().try_get<Counter>();
    auto guard = counter->mu.lock();
    inv.responder.resolve(json{{"count", *guard}, {"poisoned", guard.was_poisoned()}});
  });
  // An int is no std::exception and carries no text, which leads to the fixed wording in the
  // answer.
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
  // 301 characters are one more than the detail keeps, so 300 remain and "…" marks the cut.
  add("test_async_throw", CommandRuns::Async,
      [](Invocation&&, Shell&) { throw std::runtime_error(std::string(301, 'x')); });
  start();

  // The first call is still waiting while later ones are answered.
  h_.invoke(1, "test_async_wait");
  h_.invoke(2, "test_async_throw");
  // Call 1 still blocks its task here, so this answer shows that one waiting command does not hold
  // up another.
  json panic = h_.response(2)["error"];
  EXPECT_EQ(panic["code"], "internal-panic");
  EXPECT_EQ(panic["detail"], "test_async_throw: " + std::string(300, 'x') + "…");
  h_.on_main([] {});
  // A line without an id yields null, which never equals 1, so such lines pass.
  for (const auto& l : h_.lines()) EXPECT_NE(l.value("id", json()), 1) << "answered before release";
  release.set_value();
  EXPECT_EQ(h_.response(1)["value"], "done");
}

// Accepts every payload, null included, so an argument error in this test can only come from the
// wrapper around it.
base::Result<json> read_any(const base::Json& value) { return value; }

TEST_F(DispatcherTest, UnservedNamesAreLeftToTheShellAndWrappersUseTheShellTexts) {
  add("test_envelope", CommandRuns::Sync,
      ipc::serve_command(read_any, [](const ipc::CommandContext&, const ipc::V2CommandEnvelope<json>& envelope) {
        return ipc::CommandAnswer<json>(envelope.payload);
      }));
  add("test_unmanaged", CommandRuns::Sync,
      ipc::serve_command(read_any, [](const ipc::CommandContext& context, const ipc::V2CommandEnvelope<json>&) {
        // A type local to this lambda cannot have been registered elsewhere, so the lookup is
        // bound to fail.
        struct NeverRegistered {};
        auto state = context.state<NeverRegistered>("quit");
        if (!state) return ipc::CommandAnswer<json>(std::unexpected(std::move(state.error())));
        return ipc::CommandAnswer<json>(true);
      }));
  start();

  const json envelope = {{"envelope", {{"caller", {{"kind", "pure"}}}, {"payload", nullptr}}}};
  h_.invoke(1, "v2_settings_read");  // a real command whose family has not landed
  h_.invoke(2, "test_envelope");
  h_.invoke(3, "test_envelope", envelope);
  h_.invoke(4, "test_unmanaged", envelope);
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
  Dispatcher dispatcher(std::make_shared<ipc::CommandTable>());
  platform::HeadlessShell shell(nullptr, 1);
  bool answered = false;
  Invocation inv = platform::testing::make_invocation("v2_nope", {{"envelope", 1}},
                                                      [&](platform::InvokeAnswer) { answered = true; });
  // std::move is only a cast; the dispatcher takes nothing from the call when the name is unknown,
  // which is why inv.args can still be compared below.
  EXPECT_FALSE(dispatcher.dispatch(std::move(inv), shell));
  EXPECT_FALSE(answered);
  EXPECT_EQ(inv.args, (json{{"envelope", 1}}));
}

}  // namespace
}  // namespace scrivlane::app
