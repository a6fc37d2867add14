/*
 * Calls the document mutation commands through a registered command world and compares the whole
 * JSON answer, so both a refusal's code and its missing detail are checked. Two conditions are
 * often made to fail together, and the answer that comes back shows which check runs first. The
 * tests reach a state either by changing the locked slot directly or by a wait hook that acts
 * between the entry guards and the recheck under the lock. Since the hook is set outside the world
 * object, a test that sets it must clear it again before its world goes away.
 */
#include "mutation/session_command.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include "client/guarded_call.h"
#include "ipc/session_field.h"
#include "mutation/testing/mutation_world.h"
#include "platform/shell/testing/invocation.h"
#include "store/async_command.h"

namespace scrivlane::mutation {
namespace {

using testing::CapturedAnswer;
using testing::json;
using testing::MutationWorld;
using testing::sid;

// Shared by the loops that expect the same frame from each command. The snapshot acknowledgement
// is listed last and is the one whose expected answer differs while a transition runs.
const std::vector<std::string_view> kCommands = {
    "v2_document_mutation_apply_verb", "v2_document_mutation_move_to_graveyard", "v2_document_mutation_undo",
    "v2_document_mutation_redo",       "v2_document_mutation_save_source",       "v2_document_mutation_ack_snapshot"};

// A payload of `command` for `session` that its body would accept.
json payload_of(std::string_view command, uint64_t session) {
  // The verb must be another kind than "rename", which has a refusal of its own after the shared
  // checks and would hide what the loops look for.
  if (command == "v2_document_mutation_apply_verb") {
    return {{"session", session}, {"verb", {{"kind", "move_down"}, {"node", sid('B')}}}};
  }
  if (command == "v2_document_mutation_move_to_graveyard") return {{"session", session}, {"node", sid('B')}};
  if (command == "v2_document_mutation_save_source") return {{"session", session}, {"force", false}};
  if (command == "v2_document_mutation_ack_snapshot") return {{"session", session}, {"revision", 1}};
  // Undo and redo take nothing but the session.
  return {{"session", session}};
}

// Comparing against an object with this single member also proves that the answer has no "detail".
// That is how the tests see that these commands refuse a transition without naming it.
json code(std::string_view c) { return {{"code", c}}; }

// Each payload names the open session, so the refusal has to come from the caller or the web view.
// The five cases run for six commands on one world, which works because a refused call leaves the
// document as it was.
TEST(SessionCommand, GuardsBeforeTheLockInTheirOrder) {
  MutationWorld w;
  const uint64_t session = w.world.session();
  const std::string run = w.world.client_run();
  const json other_session = client::testing::ui_caller(run, {{"kind", "document-current"}, {"session", session + 1}});
  // Both the client run and the resource session are wrong here. The expected "stale-client" shows
  // that the run is judged before the resource.
  const json stale_run =
      client::testing::ui_caller("2:01J00000000000000000000000", {{"kind", "document-current"}, {"session", 99}});
  const struct {
    const char* what;
    json caller;
    std::string webview;
    std::string code;
  } cases[] = {
      {"another web view", w.world.session_caller(), "Main", "stale-client"},
      {"pure caller in the main window", json{{"kind", "pure"}}, "main", "stale-client"},
      {"client run before resource", stale_run, "main", "stale-client"},
      {"resource of another session", other_session, "main", "invalid-resource"},
      {"application resource", client::testing::ui_caller(run, {{"kind", "app"}}), "main", "invalid-resource"},
  };
  for (std::string_view command : kCommands) {
    for (const auto& c : cases) {
      CapturedAnswer answer = w.call(command, payload_of(command, session), c.caller, c.webview);
      EXPECT_FALSE(answer.ok) << c.what << " " << command;
      EXPECT_EQ(answer.value, code(c.code)) << c.what << " " << command;
    }
  }
  // Still the opening revision after thirty refused calls.
  EXPECT_EQ(w.doc().revision, 1u);
}

TEST(SessionCommand, UnderTheLockPoisonEmptySessionTransitionClientThenSession) {
  MutationWorld w;
  const uint64_t session = w.world.session();
  auto undo = [&] { return w.call("v2_document_mutation_undo", payload_of("v2_document_mutation_undo", session)); };
  // The client run retired while the command waits for the lock.
  auto retire_while_waiting = [&] { client::set_guarded_call_wait_hook_for_testing([&] { w.world.page_load(); }); };

  // A payload and caller of another session than the open one pass the guards.
  const json other =
      client::testing::ui_caller(w.world.client_run(), {{"kind", "document-current"}, {"session", session + 1}});
  // Payload and caller agree on session + 1, so the resource guard is content and the refusal
  // comes from the comparison with the slot under the lock.
  EXPECT_EQ(w.call("v2_document_mutation_undo", {{"session", session + 1}}, other).value, code("stale-session"));

  retire_while_waiting();
  // The client was live on entry and retired by the hook, so this answer comes from the recheck.
  // Without it the body would run.
  EXPECT_EQ(undo().value, code("stale-client"));
  // The hook holds a reference to `w`, and a later test's call would run it after this world is
  // destroyed.
  client::set_guarded_call_wait_hook_for_testing({});
  EXPECT_EQ(w.doc().revision, 1u);
}

TEST(SessionCommand, EachCheckUnderTheLockComesBeforeTheNext) {
  MutationWorld w;
  const uint64_t session = w.world.session();
  const std::string run = w.world.client_run();

  // Marked slot, retired client: the transition answers first; the acknowledgement skips it and
  // meets the retired client.
  ASSERT_TRUE(w.world.doc_state->lock()->mark_transition(7));
  // With this hook in place the call has two reasons to fail at once: the marked slot and a client
  // that is gone by the time of the recheck.
  client::set_guarded_call_wait_hook_for_testing([&] { w.world.page_load(); });
  for (std::string_view command : kCommands) {
    // The hook retires the client on each call, so it is made active again before the next
    // command. Otherwise the entry guards would answer and the checks under the lock would not be
    // reached.
    client::testing::make_active_client(*w.world.registry, run);
    CapturedAnswer answer =
        w.call(command, payload_of(command, session),
               client::testing::ui_caller(run, {{"kind", "document-current"}, {"session", session}}));
    EXPECT_EQ(answer.value,
              code(command == "v2_document_mutation_ack_snapshot" ? "stale-client" : "operation-capacity"))
        << command;
  }
  client::set_guarded_call_wait_hook_for_testing({});
}

class SessionCommandTest : public ::testing::Test {
 protected:
  // Sends the accepted payload with the session the world reports at the time of the call. The
  // test framework builds a new fixture, and so a new world, for each test.
  CapturedAnswer call(std::string_view command) { return w.call(command, payload_of(command, w.world.session())); }
  MutationWorld w;
};

TEST_F(SessionCommandTest, EveryCommandAnswersStaleSessionWithoutADocumentAndCapacityDuringATransition) {
  ASSERT_TRUE(w.world.doc_state->lock()->mark_transition(3));
  for (std::string_view command : kCommands) {
    CapturedAnswer answer = call(command);
    if (command == "v2_document_mutation_ack_snapshot") {
      EXPECT_TRUE(answer.ok) << command;
      EXPECT_EQ(answer.value, nullptr);
    } else {
      EXPECT_EQ(answer.value, code("operation-capacity")) << command;
    }
  }
  // With no document the acknowledgement is refused like the rest: it is excused from the
  // transition check, not from the check for an open document.
  w.world.doc_state->lock()->set_empty();
  for (std::string_view command : kCommands) EXPECT_EQ(call(command).value, code("stale-session")) << command;
}

TEST_F(SessionCommandTest, ASessionOutsideTheSafeRangeIsStale) {
  // Only a corrupted slot holds such a session; a caller cannot name it.
  w.edit([](store::OpenDocument& doc) { doc.session = 0; });
  EXPECT_EQ(call("v2_document_mutation_undo").value, code("stale-session"));
}

TEST_F(SessionCommandTest, APoisonedLockIsAWriteFailureUntilAnAsynchronousPanicClearsIt) {
  // Kept aside so that the document can be put back once the slot has been emptied.
  store::OpenDocument open = w.doc();
  w.world.doc_state->lock()->set_empty();
  try {
    // The guard is destroyed while the exception unwinds, and that is what poisons the lock.
    auto slot = w.world.doc_state->lock();
    throw std::runtime_error("sync panic");
  } catch (const std::runtime_error&) {
  }
  const json poisoned = {{"code", "write-failed"}, {"detail", "state lock poisoned"}};
  // The poison answers before the empty slot.
  for (std::string_view command : kCommands) EXPECT_EQ(call(command).value, poisoned) << command;
  // Poison does not keep the test from locking the slot directly; it is the commands that refuse.
  w.world.doc_state->lock()->set_open(std::move(open));

  // A test-only asynchronous body that panics while holding DocState.
  ASSERT_TRUE(w.world.table.add(
      "test_async_panic", ipc::CommandRuns::Async,
      store::serve_async_command(ipc::read_session_field,
                                 [](const ipc::CommandContext& context,
                                    const ipc::V2CommandEnvelope<uint64_t>&) -> ipc::CommandAnswer<std::string> {
                                   // The guard is alive when the body throws, as in the
                                   // synchronous case above, but here the async wrapper catches
                                   // the exception and answers "internal-panic".
                                   auto state = context.state<store::DocState>("state");
                                   auto slot = (*state)->lock();
                                   throw std::runtime_error("held and broke");
                                 })));
  CapturedAnswer panicked = w.world.call("test_async_panic", w.world.session_caller(), w.world.session());
  EXPECT_FALSE(panicked.ok);
  EXPECT_EQ(panicked.value, (json{{"code", "internal-panic"}, {"detail", "test_async_panic: held and broke"}}));
  // The command now gets as far as its body, which finds an empty history. A lock still poisoned
  // would have answered "write-failed".
  EXPECT_EQ(call("v2_document_mutation_undo").value, code("nothing-to-undo"));
}

TEST_F(SessionCommandTest, RenameIsRefusedAfterEveryOtherCheck) {
  const json rename = {{"session", w.world.session()},
                       {"verb", {{"kind", "rename"}, {"node", sid('B')}, {"title", "X"}}}};
  const json refused = {{"code", "invalid-target"}, {"detail", "rename must use the capture-title endpoint"}};
  EXPECT_EQ(w.call("v2_document_mutation_apply_verb", rename).value, refused);
  // Any earlier check answers first.
  EXPECT_EQ(w.call("v2_document_mutation_apply_verb", rename, json{{"kind", "pure"}}).value, code("stale-client"));
  // With a marked slot the same payload gets the transition's answer, so the rename refusal stands
  // behind the checks under the lock too.
  ASSERT_TRUE(w.world.doc_state->lock()->mark_transition(4));
  EXPECT_EQ(w.call("v2_document_mutation_apply_verb", rename).value, code("operation-capacity"));
  w.world.doc_state->lock()->clear_mark();
  EXPECT_EQ(w.doc().revision, 1u);
  EXPECT_EQ(w.doc().model.node(sid('B'))->title, "One");
}

TEST_F(SessionCommandTest, SaveAndAcknowledgementResolveWithNull) {
  for (std::string_view command : {"v2_document_mutation_save_source", "v2_document_mutation_ack_snapshot"}) {
    CapturedAnswer answer = call(command);
    EXPECT_TRUE(answer.ok) << command;
    EXPECT_EQ(answer.value, nullptr) << command;
  }
}

TEST_F(SessionCommandTest, AMissingStateIsTheShellsRejection) {
  client::testing::CommandWorld bare;
  bare.add(register_mutation_commands);
  // The rejection is a plain string and not an object with a code, because it arises while the
  // command's states are fetched, before the session frame runs.
  EXPECT_EQ(bare.call("v2_document_mutation_ack_snapshot", bare.session_caller(),
                      payload_of("v2_document_mutation_ack_snapshot", bare.session()))
                .value,
            "state not managed for field `delivery` on command `v2_document_mutation_ack_snapshot`. You must call "
            "`.manage()` before using this command");
}

}  // namespace
}  // namespace scrivlane::mutation
