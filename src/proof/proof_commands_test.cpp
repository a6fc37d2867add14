/*
 * Runs the proofreading commands through a table filled by register_proof_commands and compares
 * their JSON answers. Tests that need the exact reply text use raw, which calls the handler
 * directly on the test's own thread; the others use world_.call and look at the parsed value. The
 * confusion table outlives a single test, so the fixture puts the builtin one back on both sides.
 * A ScriptedSpellChecker stands in where a test needs known ranges, known guesses or call counts.
 * One test also sends the check through a running shell and holds it still with two promises.
 */
#include "proof/proof_commands.h"

#include <filesystem>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "client/guarded_call.h"
#include "client/testing/command_world.h"
#include "platform/shell/testing/invocation.h"
#include "platform/shell/testing/shell_harness.h"
#include "proof/confusion_table_slot.h"
#include "proof/spell_guess_cache.h"
#include "proof/table_reload.h"
#include "proof/testing/proof_fixture.h"

namespace scrivlane::proof {
namespace {

using json = nlohmann::json;
using testing::ScopedHome;
using testing::ScriptedSpellChecker;

const json kPure = {{"kind", "pure"}};
// The lowest values the token reader accepts: session starts at 1, node may not be empty, and
// revision may be 0.
const json kToken = {{"session", 1}, {"node", "n"}, {"revision", 0}};

json request(json segments, json ignore = json::array(), json buffer = kToken) {
  return {
      {"request", {{"segments", std::move(segments)}, {"ignore", std::move(ignore)}, {"buffer", std::move(buffer)}}}};
}

// `from` is wider than the 32 bits a segment allows, so that tests can send offsets such as
// 4294967296 and see them refused.
json segment(uint64_t from, std::string text) { return {{"from", from}, {"text", std::move(text)}}; }

class ProofCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world_.add(register_proof_commands);
    testing::use_builtin_table();
  }
  // The reload test publishes entries from a user file; without this, a later test could find
  // words flagged that the builtin table does not hold.
  void TearDown() override { testing::use_builtin_table(); }

  // The raw answer of a call: ok and the reply's JSON text byte for byte.
  std::pair<bool, std::string> raw(std::string_view command, const json& caller, const json& payload) {
    // The placeholder shows up in a failed comparison when the handler returns without answering.
    // The callback writes into this local by reference, so the answer has to come before raw
    // returns.
    std::pair<bool, std::string> out{false, "<no answer>"};
    platform::Invocation inv = platform::testing::make_invocation(
        std::string(command), {{"envelope", {{"caller", caller}, {"payload", payload}}}},
        [&out](platform::InvokeAnswer a) {
          out = {a.ok, a.json};
        });
    // The handler runs right here even for a command registered as Async, because the table entry
    // only records how the shell should run it. The command must be registered: the result of find
    // is used without a check.
    world_.table.find(command)->handler(std::move(inv), world_.shell);
    return out;
  }

  std::string invalid_args(std::string_view command, std::string_view reason) {
    // A refused payload is answered with a plain JSON string, not with an object holding a "code";
    // dump adds the quotes and escapes that raw returns.
    return json(fmt::format("invalid args `envelope` for command `{}`: {}", command, reason)).dump();
  }

  client::testing::CommandWorld world_;
};

TEST_F(ProofCommandsTest, CheckAnswersTheSortedFindingsAsWritten) {
  EXPECT_EQ(raw(kCheckProofCommand, kPure, request(json::array())), std::pair(true, std::string("[]")));
  // Offsets count UTF-16 units from the segment's `from`: the wrong form starts 2 units into a
  // segment at 10, giving 12 to 14. The empty second segment adds nothing.
  EXPECT_EQ(raw(kCheckProofCommand, kPure, request({segment(10, "我们做为作者"), segment(0, "")})),
            std::pair(true, std::string(R"([{"from":12,"to":14,"text":"做为","kind":"zh","suggestions":["作为"],)"
                                        R"("note":"作为 = 当作","key":"zh:做为"}])")));
  // The array forms of every record.
  EXPECT_EQ(
      raw(kCheckProofCommand, kPure,
          json::array(
              {json::array({json::array({json::array({10, "做为"})}), json::array(), json::array({1, "n", 0})})}))
          .second,
      R"([{"from":10,"to":12,"text":"做为","kind":"zh","suggestions":["作为"],"note":"作为 = 当作","key":"zh:做为"}])");
}

TEST_F(ProofCommandsTest, CheckAppliesExactIgnoreKeysToEverySegment) {
  // Keys match by exact bytes, so "spell:teh" silences "teh" in both segments but leaves "Teh"
  // flagged. The key "anything" matches no finding and is simply without effect.
  auto answer = world_.call(
      kCheckProofCommand, kPure,
      request({segment(0, "做为 Teh teh"), segment(20, "帐号做为 teh")}, {"zh:做为", "spell:teh", "anything"}));
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  ASSERT_EQ(answer.value.size(), 2u) << answer.value.dump();
  EXPECT_EQ(answer.value[0]["key"], "spell:Teh");
  EXPECT_EQ(answer.value[1]["key"], "zh:帐号");
  EXPECT_EQ(answer.value[1]["from"], 20);
}

TEST_F(ProofCommandsTest, CheckSortsByPositionAndKeepsTheProductionOrderOfEqualSpans) {
  // The checker flags the first two units of every segment: a span with both kinds of finding.
  ScriptedSpellChecker checker({{0, 2}}, std::vector<std::string>{"g"});
  auto answer =
      world_.call(kCheckProofCommand, kPure,
                  request({segment(3, "做为，做为"), segment(0, "做为"), segment(4, "做为"), segment(0, "做为")}));
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  std::vector<std::string> order;
  for (const json& f : answer.value) {
    order.push_back(fmt::format("{}-{} {}", f["from"].get<int>(), f["to"].get<int>(), f["kind"].get<std::string>()));
  }
  // The first segment produces 3-5 zh, 6-8 zh and then 3-5 spell, so sorting has to move 6-8
  // behind the later segments' findings. The two segments at 0 give four findings with one span;
  // they stay in request order, zh before spell within each segment.
  EXPECT_EQ(order, (std::vector<std::string>{"0-2 zh", "0-2 spell", "0-2 zh", "0-2 spell", "3-5 zh", "3-5 spell",
                                             "4-6 zh", "4-6 spell", "6-8 zh"}));
  // One opening for each of the four non-empty segments.
  EXPECT_EQ(checker.calls.opened, 4u);
  EXPECT_EQ(checker.calls.guesses_asked.size(), 1u);  // "做为" asked once in the request
}

// The shell hands an asynchronous command to its async runtime: the check runs there, the main
// thread goes on delivering, and the answer is the one the check gives wherever it runs.
TEST_F(ProofCommandsTest, TheCheckRunsAsATaskOfTheAsyncRuntimeWithTheSameAnswer) {
  const ipc::CommandTable::Entry* entry = world_.table.find(kCheckProofCommand);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->runs, ipc::CommandRuns::Async);

  // The range is relative to the segment: unit 3, length 3 in a segment at 10 becomes 13 to 16.
  ScriptedSpellChecker checker({{3, 3}}, std::vector<std::string>{"the"});
  const json payload = request({segment(10, "做为 teh")});
  const std::string expected =
      R"([{"from":10,"to":12,"text":"做为","kind":"zh","suggestions":["作为"],"note":"作为 = 当作","key":"zh:做为"},)"
      R"({"from":13,"to":16,"text":"teh","kind":"spell","suggestions":["the"],"note":null,"key":"spell:teh"}])";
  // Runs before on_guess is set, so this call cannot block. It also leaves the guesses for "teh"
  // in the process's cache, which would keep the second run from asking the checker.
  ASSERT_EQ(raw(kCheckProofCommand, kPure, payload), std::pair(true, expected));

  // The same call through a running shell, held inside its guess call until the main thread has
  // delivered something else.
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::thread::id main_thread;
  std::thread::id check_thread;
  // Must run only once, since setting `entered` a second time throws. The payload has a single
  // misspelled word, so there is a single guess call.
  checker.on_guess = [&] {
    check_thread = std::this_thread::get_id();
    entered.set_value();
    released.wait();
  };
  platform::testing::ShellHarness h;
  h.shell().set_invoke_handler([entry](platform::Shell& app, platform::Invocation&& inv) {
    if (inv.command != kCheckProofCommand) return false;
    // The invocation is moved into the task because it has to outlive this handler; the lambda is
    // mutable so that it can be moved on into the command's handler.
    app.spawn_async([entry, &app, inv = std::move(inv)]() mutable { entry->handler(std::move(inv), app); });
    return true;
  });
  h.start();
  spell_guess_cache().drop();  // asked again, so the call reaches the checker
  h.invoke(1, std::string(kCheckProofCommand), {{"envelope", {{"caller", kPure}, {"payload", payload}}}});
  // Once this wait returns, check_thread has been written and may be read here, while the check
  // itself stays blocked on `released`.
  entered.get_future().wait();
  h.on_main([&] { main_thread = std::this_thread::get_id(); });  // the main thread is free
  EXPECT_NE(check_thread, main_thread);
  // No line with id 1 may exist yet, since the check still waits inside its guess call.
  for (const json& line : h.lines()) EXPECT_NE(line.value("id", json()), 1) << "answered before the check ended";
  // Has to come before the response is awaited: the check cannot answer until it is released.
  release.set_value();
  const json answer = h.response(1);
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["value"], json::parse(expected));
}

TEST_F(ProofCommandsTest, AnEmptySegmentNeverReachesTheChecker) {
  // The scripted range would flag the first unit of a text, so an empty answer together with zero
  // openings shows that the spelling pass was skipped.
  ScriptedSpellChecker checker({{0, 1}}, std::nullopt);
  EXPECT_EQ(raw(kCheckProofCommand, kPure, request({segment(0, ""), segment(5, "")})).second, "[]");
  EXPECT_EQ(checker.calls.opened, 0u);
}

TEST_F(ProofCommandsTest, CheckServesOnlyThePureCaller) {
  EXPECT_EQ(raw(kCheckProofCommand, world_.app_caller(), request(json::array())),
            std::pair(false, std::string(R"({"code":"invalid-resource"})")));
  EXPECT_EQ(raw(kCheckProofCommand, world_.session_caller(), request(json::array())).second,
            R"({"code":"invalid-resource"})");
}

TEST_F(ProofCommandsTest, CheckRefusesMalformedRequestsWithTheShellsMessage) {
  const std::string_view cmd = kCheckProofCommand;
  struct Case {
    json payload;
    std::string reason;  // empty: accepted
  };
  // The boundary cases pin the end of a segment: 4294967293 plus 2 units is exactly 4294967295 and
  // passes, one more is refused. The emoji is one character but 2 UTF-16 units. The buffer cases
  // show that the token is validated although the check does not use it.
  const Case cases[] = {
      {request(json::array(), json::array(), {{"session", 1}, {"node", "n"}, {"revision", 0}}), ""},
      {request(json::array(), json::array(), {{"session", 0}, {"node", "n"}, {"revision", 0}}),
       "session must be an integer in 1..=9007199254740991, got 0"},
      {request(json::array(), json::array(), {{"session", 1}, {"node", ""}, {"revision", 0}}),
       "token.node must not be empty"},
      {request(json::array(), json::array(), {{"session", 1}, {"node", "n"}, {"revision", 9007199254740992ull}}),
       "token.revision must be an integer in 0..=9007199254740991, got 9007199254740992"},
      {request({segment(4294967293ull, "ab")}), ""},
      {request({segment(4294967294ull, "ab")}),
       "segment ends past 4294967295: from 4294967294 plus 2 UTF-16 code units"},
      {request({segment(4294967295ull, "😀")}),
       "segment ends past 4294967295: from 4294967295 plus 2 UTF-16 code units"},
      {request({segment(4294967296ull, "")}), "invalid value: integer `4294967296`, expected u32"},
      {request({{{"from", -1}, {"text", ""}}}), "invalid value: integer `-1`, expected u32"},
      {request({{{"from", 1.5}, {"text", ""}}}), "invalid type: floating point `1.5`, expected u32"},
      {request({{{"from", 1}, {"text", 7}}}), "invalid type: integer `7`, expected a string"},
      {request({{{"from", 1}}}), "missing field `text`"},
      {request({json::array({1, "a", 2})}), "invalid length 3, expected fewer elements in array"},
      {request(json::object()), "invalid type: map, expected a sequence"},
      {request(json::array(), {1}), "invalid type: integer `1`, expected a string"},
      {{{"request", {{"segments", json::array()}, {"ignore", json::array()}}}}, "missing field `buffer`"},
      {{{"request", {{"segments", json::array()}, {"ignore", json::array()}, {"buffer", kToken}, {"x", 1}}}},
       "unknown field `x`, expected one of `segments`, `ignore`, `buffer`"},
      {json::array(), "invalid length 0, expected struct CheckProofPayload with 1 element"},
  };
  for (const Case& c : cases) {
    // The reason is compared with the whole wrapped message, so a change of wording fails here
    // too.
    auto [ok, text] = raw(cmd, kPure, c.payload);
    if (c.reason.empty()) {
      EXPECT_TRUE(ok) << c.payload.dump() << " " << text;
    } else {
      EXPECT_FALSE(ok) << c.payload.dump();
      EXPECT_EQ(text, invalid_args(cmd, c.reason)) << c.payload.dump();
    }
  }
}

TEST_F(ProofCommandsTest, ReloadGuardsItsCaller) {
  const std::string_view cmd = kReloadProofTablesCommand;
  // The reverse of the check: here the "pure" caller is refused, and a "ui" caller gets through
  // only with the app resource and the current client.
  EXPECT_EQ(raw(cmd, kPure, json::array()).second, R"({"code":"stale-client"})");
  EXPECT_EQ(raw(cmd, world_.session_caller(), json::object()).second, R"({"code":"invalid-resource"})");
  EXPECT_EQ(
      raw(cmd, world_.caller({{"kind", "document-explicit"}, {"document", world_.source()}}), json::array()).second,
      R"({"code":"invalid-resource"})");
  EXPECT_EQ(raw(cmd, ::scrivlane::client::testing::ui_caller("other:1", {{"kind", "app"}}), json::array()).second,
            R"({"code":"stale-client"})");
  EXPECT_EQ(raw(cmd, world_.app_caller(), json::array({1})).second,
            invalid_args(cmd, "invalid length 1, expected fewer elements in array"));
  EXPECT_EQ(raw(cmd, world_.app_caller(), {{"x", 1}}).second,
            invalid_args(cmd, "unknown field `x`, there are no fields"));
}

TEST_F(ProofCommandsTest, ReloadReadsTheUserFileAnewAndChecksUseTheTableOfTheLastReload) {
  platform::testing::TempDir home_dir;
  std::filesystem::create_directories(home_dir / ".config/scrivlane");
  home_dir.write(".config/scrivlane/confusions.txt", "甲乙 => 丙\n");
  ScopedHome home(home_dir.path());
  // Lists the keys a check answers for one segment at 0, in position order, using whatever table
  // is current at that moment.
  auto keys_of = [this](const std::string& text) {
    std::vector<std::string> keys;
    for (const json& f : world_.call(kCheckProofCommand, kPure, request({segment(0, text)})).value) {
      keys.push_back(f["key"]);
    }
    return keys;
  };
  // The file already exists, yet its entry has no effect before the first reload.
  EXPECT_TRUE(keys_of("甲乙丁戊").empty());
  EXPECT_EQ(raw(kReloadProofTablesCommand, world_.app_caller(), json::array()), std::pair(true, std::string("null")));
  // The user's entry and a builtin one are both flagged, so the file adds to the builtin table.
  EXPECT_EQ(keys_of("甲乙丁戊做为"), (std::vector<std::string>{"zh:甲乙", "zh:做为"}));
  home_dir.write(".config/scrivlane/confusions.txt", "丁戊 => 己\n");
  EXPECT_EQ(keys_of("甲乙丁戊"), (std::vector<std::string>{"zh:甲乙"}));  // no reload yet
  EXPECT_TRUE(world_.call(kReloadProofTablesCommand, world_.app_caller(), json::object()).ok);
  // The reload starts from the file alone: the entry that was overwritten is gone, not merged with
  // the new one.
  EXPECT_EQ(keys_of("甲乙丁戊"), (std::vector<std::string>{"zh:丁戊"}));
}

TEST_F(ProofCommandsTest, ReloadChecksTheClientRunAgainUnderItsLock) {
  // Holding this pointer keeps the old table alive, so the equality at the end cannot be met by a
  // new table at a reused address.
  std::shared_ptr<const ConfusionTable> before = confusion_table_slot().current();
  // The page load happens while the reload waits for its lock. The caller was built before that,
  // so it names a client run that has ended by the time the lock is held.
  auto previous = client::set_guarded_call_wait_hook_for_testing([this] { world_.page_load(); });
  auto answer = raw(kReloadProofTablesCommand, world_.app_caller(), json::array());
  // The hook captures this fixture, so it must be gone before the fixture is destroyed.
  client::set_guarded_call_wait_hook_for_testing(previous);
  EXPECT_EQ(answer.second, R"({"code":"stale-client"})");
  EXPECT_EQ(confusion_table_slot().current(), before);
}

}  // namespace
}  // namespace scrivlane::proof
