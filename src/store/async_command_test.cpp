/*
 * Checks how serve_async_command turns exceptions, refused envelopes and absent state into
 * answers. One handler body, steered by its payload, runs against a fake shell, and the captured
 * answer is compared with the exact expected text. State outlives a call only through the shell,
 * so a failing call followed by a good one shows whether the lock recovered. The last test uses
 * its own handler to cover an exception thrown after the answer was given.
 */
#include "store/async_command.h"

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "platform/shell/testing/fake_shell.h"
#include "platform/shell/testing/invocation.h"
#include "store/doc_state.h"

namespace scrivlane::store {
namespace {

using nlohmann::json;
using platform::testing::CapturedAnswer;

// The refusal text is asserted below: it reaches the caller behind the wrapper's `envelope`
// prefix.
base::Result<std::string> read_text(const base::Json& value) {
  if (!value.is_string()) return base::fail("expected a string");
  return value.get<std::string>();
}

// Serves "test_async" whose body takes `DocState` and acts on the payload: "ok" answers "done",
// "throw" throws an exception while holding the lock, "throw-int" throws a non-text value, "long"
// throws a text of 400 characters.
ipc::CommandHandler make_handler() {
  return serve_async_command(
      read_text, [](const ipc::CommandContext& context, const ipc::V2CommandEnvelope<std::string>& envelope) {
        using Answer = ipc::CommandAnswer<std::string>;
        auto state = context.state<DocState>("state");
        if (!state) return Answer(std::unexpected(std::move(state.error())));
        // The guard must be alive at the throws below: unwinding through it is what poisons the
        // lock, and without it the poison checks would prove nothing.
        auto guard = (*state)->lock();
        const std::string& p = envelope.payload;
        if (p == "throw") throw std::runtime_error("body broke");
        if (p == "throw-int") throw 7;
        if (p == "long") throw std::runtime_error(std::string(400, 'x'));
        // dump() makes the answer JSON text, so `done` travels quoted and compares equal to a json
        // string. Poison left by an earlier call would show here as `poisoned`.
        return Answer(json(guard.was_poisoned() ? "poisoned" : "done").dump());
      });
}

CapturedAnswer call(platform::testing::FakeShell& shell, json args) {
  CapturedAnswer answer;
  make_handler()(platform::testing::make_invocation("test_async", std::move(args), answer), shell);
  // Callers read the answer as soon as the handler returns, so it has to be given by then.
  EXPECT_TRUE(answer.answered);
  return answer;
}

json envelope(std::string payload) {
  return {{"envelope", {{"caller", {{"kind", "pure"}}}, {"payload", std::move(payload)}}}};
}

TEST(AsyncCommand, APanicClearsThePoisonOfDocStateAndIsAnsweredAsInternalPanic) {
  platform::testing::FakeShell shell;
  auto state = std::make_shared<DocState>();
  shell.states().manage(state);
  // A thrown int has no text, so a fixed phrase stands in for it. The 400 characters of `long` are
  // cut to 300 plus an ellipsis, with the `test_async: ` prefix not counted.
  const struct {
    std::string payload;
    json answer;
  } cases[] = {
      {"throw", {{"code", "internal-panic"}, {"detail", "test_async: body broke"}}},
      {"throw-int", {{"code", "internal-panic"}, {"detail", "test_async: non-string panic payload"}}},
      {"long", {{"code", "internal-panic"}, {"detail", "test_async: " + std::string(300, 'x') + "\u2026"}}},
  };
  for (const auto& c : cases) {
    CapturedAnswer panicked = call(shell, envelope(c.payload));
    EXPECT_FALSE(panicked.ok) << c.payload;
    EXPECT_EQ(panicked.value, c.answer) << c.payload;
    EXPECT_FALSE(state->is_poisoned()) << c.payload;
    // The next call finds the lock usable.
    CapturedAnswer next = call(shell, envelope("ok"));
    EXPECT_TRUE(next.ok);
    EXPECT_EQ(next.value, "done");
  }
}

TEST(AsyncCommand, EnvelopeRefusalsAndStateRejectionsAreTheSyncWrappersOnes) {
  platform::testing::FakeShell shell;
  const std::string prefix = "invalid args `envelope` for command `test_async`: ";
  CapturedAnswer missing = call(shell, json::object());
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value, prefix + "command test_async missing required key envelope");
  CapturedAnswer bad = call(shell, {{"envelope", {{"caller", {{"kind", "pure"}}}, {"payload", 3}}}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.value, prefix + "expected a string");
  // No DocState managed: the shell's rejection.
  CapturedAnswer unmanaged = call(shell, envelope("ok"));
  EXPECT_FALSE(unmanaged.ok);
  EXPECT_EQ(unmanaged.value,
            "state not managed for field `state` on command `test_async`. You must call `.manage()` before using this "
            "command");
}

TEST(AsyncCommand, AnsweredBeforeThePanicIsNotAnsweredAgainAndNeedsNoDocState) {
  platform::testing::FakeShell shell;
  int answers = 0;
  auto handler = serve_async_command(
      read_text,
      [](const ipc::CommandContext&, const ipc::V2CommandEnvelope<std::string>&) -> ipc::CommandAnswer<std::string> {
        throw std::logic_error("late");
      });
  platform::Invocation inv = platform::testing::make_invocation("test_async", envelope("x"),
                                                                [&answers](platform::InvokeAnswer) { ++answers; });
  // Taken before `inv` is moved into the handler, so the test can answer first; a second answer
  // after the throw would raise the count to 2.
  platform::Responder responder = inv.responder;
  responder.resolve_text("null");
  handler(std::move(inv), shell);
  EXPECT_EQ(answers, 1);
}

}  // namespace
}  // namespace scrivlane::store
