/*
 * Drives both commands through the command world while a real delivery waits on a second thread,
 * then compares the page's answer, the bridge's result and the bytes of the ledger. deliver()
 * starts the delivery, waits for its event and hands the ticket to the test's page function, which
 * makes the claims. Time is moved by hand through CountingClock, and fault plans act in the middle
 * of a ledger write, so that deadlines and second claims fall at exact points. The inject hooks
 * and the delivery table are process-wide, so each world restores the hooks it replaced.
 */
#include "bridge/commands/claim_commands.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/time.h"
#include "bridge/bridge_context.h"
#include "bridge/commands/inject_commands.h"
#include "bridge/inject_delivery.h"
#include "bridge/pending_inject_sweeper.h"
#include "bridge/pending_ledger.h"
#include "bridge/process_run_id.h"
#include "client/guarded_call.h"
#include "client/testing/command_world.h"
#include "ipc/testing/recording_emitter.h"
#include "platform/app_folder.h"
#include "platform/fault_plan.h"

namespace scrivlane::bridge::commands {
namespace {

using client::testing::CapturedAnswer;
using nlohmann::json;

json code(const char* c) { return json{{"code", c}}; }
json write_failed(const std::string& detail) { return json{{"code", "write-failed"}, {"detail", detail}}; }

// The inject clock held still at what the test sets, counting its reads: a delivery reads it twice
// (its deadline, then the time left to wait) before it waits, so a test that moves the clock past
// the deadline waits for those reads first and the delivery's own wait cannot end first.
class CountingClock final : public base::Clock {
 public:
  // The value read and the read counted at once, so that a test waiting for a read never moves
  // the clock under it.
  int64_t now_unix_ms() const override {
    int64_t ms = 0;
    {
      std::lock_guard lock(mu_);
      ms = ms_;
      ++reads_;
    }
    cv_.notify_all();
    return ms;
  }
  // Sets `ms` once the clock has been read `reads` times in all.
  void set_after_reads(int reads, int64_t ms) {
    // Blocks for good if the clock is never read that often, so `reads` must match the reads
    // really made before this point.
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return reads_ >= reads; });
    ms_ = ms;
  }

 private:
  mutable std::mutex mu_;
  int64_t ms_ = 1000;
  mutable std::condition_variable cv_;
  mutable int reads_ = 0;
};

// The command world with the inject family, an application folder for the ledger, the inject
// clock held still (deadlines 5 s after 1,000 ms) and the sweeper's start observed instead of run.
struct ClaimWorld : client::testing::CommandWorld {
  // Installs the process-wide hooks and keeps what each one held before, for the destructor. The
  // saved values are members of the world, so two worlds alive at once would have to end in
  // reverse order.
  ClaimWorld() {
    add(register_inject_commands);
    // The ledger's folder has to exist beforehand: a claim does not create it, as the row "the
    // folder is gone" shows.
    std::filesystem::create_directories(folder);
    // The path is captured by value, so the resolver does not depend on the world's members.
    previous_folder = platform::set_app_folder_resolver_for_testing(
        [f = folder.string()]() -> base::Result<std::string> { return f; });
    previous_clock = set_inject_clock_for_testing(&clock);
    previous_deadline = set_inject_deadline_for_testing(std::chrono::milliseconds(5000));
    // The flag begins false and the start function does nothing, so a later true means only that a
    // start was asked for.
    previous_sweeper = set_pending_inject_sweeper_for_testing({false, [](platform::Shell&) {}});
    bridge.app = &shell;
    bridge.events = events;
  }
  // The hooks must be put back before the members go, because the clock hook holds a pointer to
  // `clock`.
  ~ClaimWorld() {
    set_pending_inject_sweeper_for_testing(std::move(previous_sweeper));
    set_inject_deadline_for_testing(previous_deadline);
    set_inject_clock_for_testing(previous_clock);
    platform::set_app_folder_resolver_for_testing(std::move(previous_folder));
  }

  // The capability has to equal the ticket in the payload for the guards to pass; tests give a
  // different one to be refused.
  json ticket_caller(const std::string& ticket) const {
    return caller({{"kind", "external-current"}, {"capability", ticket}});
  }
  CapturedAnswer claim(const std::string& ticket, bool accept) {
    return call(kInjectClaimInject, ticket_caller(ticket), {{"ticket", ticket}, {"accept", accept}});
  }
  CapturedAnswer complete(const std::string& ticket) {
    return call(kInjectCompleteInject, ticket_caller(ticket), {{"ticket", ticket}});
  }

  // Delivers `payload` on a bridge thread while this thread, once the delivery event is out, runs
  // `page(ticket)`; answers the delivery's result.
  template <class F>
  base::Result<void> deliver(F page,
                             json payload = {{"text", "Hallo"}, {"source", "dictated-self"}, {"kind", "idea"}}) {
    // Counted before the delivery starts, so that the wait below ends on this delivery's event and
    // not on an earlier one.
    const size_t before = events->count();
    base::Result<void> result;
    // deliver_inject waits for the page's answer, so it needs a thread of its own while this one
    // plays the page.
    std::thread bridge_thread([&] { result = deliver_inject(bridge, payload); });
    // The newest event is this delivery's offer. If no event arrives, `page` is not run and the
    // result is whatever the delivery ends with.
    if (events->wait_for_count(before + 1)) page(std::string(events->events().back().json()["payload"]["ticket"]));
    // `result` is written by the other thread, so it may be read only after the join.
    bridge_thread.join();
    return result;
  }

  // Reads the flag by swapping in an empty value and putting the old one back. A claim running in
  // between would meet the empty value, so call it only while none is running.
  bool sweeper_started() {
    PendingInjectSweeperStart now = set_pending_inject_sweeper_for_testing({});
    const bool started = now.started;
    set_pending_inject_sweeper_for_testing(std::move(now));
    return started;
  }

  std::filesystem::path ledger() const { return folder / "pending-injects.jsonl"; }
  bool ledger_exists() const { return std::filesystem::exists(ledger()); }
  std::string ledger_text() const {
    std::ifstream in(ledger(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The temporary stream is closed at the end of the statement, so the text is in the file before
  // the next command reads it.
  void write_ledger(const std::string& text) const { std::ofstream(ledger(), std::ios::binary) << text; }
  // The JSON library keeps object members sorted by name and dump() writes them without spaces, so
  // a line built here equals the same line after the ledger has been rewritten.
  std::string line(const std::string& run, const std::string& ticket) const {
    return json{{"kind", "idea"}, {"run", run}, {"text", "t" + ticket}, {"ticket", ticket}, {"ts", 1}}.dump() + "\n";
  }

  std::filesystem::path folder = dir / "app";
  CountingClock clock;
  std::shared_ptr<ipc::testing::RecordingEmitter> events = std::make_shared<ipc::testing::RecordingEmitter>();
  BridgeContext bridge;

 private:
  std::function<base::Result<std::string>()> previous_folder;
  const base::Clock* previous_clock = nullptr;
  std::chrono::milliseconds previous_deadline{};
  PendingInjectSweeperStart previous_sweeper;
};

TEST(ClaimInject, AnAcceptedClaimIsOnDiskBeforeTheBridgeHearsTrueAndCompletionRemovesIt) {
  ClaimWorld world;
  // The wall clock supplies only the record's "ts"; deadlines follow the world's inject clock, so
  // this large value does not make the claim late.
  base::ManualClock wall(1'767'000'000'123);
  base::ScopedClock scoped(wall);
  std::string ticket;
  std::string at_answer;
  auto delivered = world.deliver(
      [&](const std::string& t) {
        ticket = t;
        auto answer = world.claim(t, true);
        EXPECT_TRUE(answer.ok);
        EXPECT_EQ(answer.value, json(true));
        // Read right after the claim answered, while the delivery may still be returning: the line
        // has to be complete by then.
        at_answer = world.ledger_text();
        // The offer is gone: a second claim of it answers false.
        EXPECT_EQ(world.claim(t, true).value, json(false));
      },
      {{"text", "你好 \"x\""}, {"source", "dictated-self"}, {"kind", "question"}});
  EXPECT_TRUE(delivered.has_value()) << delivered.error().text();
  // The record has its members sorted by name, the quotation marks escaped, the Chinese text left
  // as UTF-8, and one newline at the end.
  EXPECT_EQ(at_answer, "{\"kind\":\"question\",\"run\":\"" + process_run_id() +
                           "\",\"source\":\"dictated-self\",\"text\":\"你好 \\\"x\\\"\",\"ticket\":\"" + ticket +
                           "\",\"ts\":1767000000123}\n");
  EXPECT_TRUE(world.sweeper_started());

  // The delivery is over and its table entry gone; completion works from the ledger alone.
  auto completed = world.complete(ticket);
  EXPECT_TRUE(completed.ok);
  EXPECT_EQ(completed.value, json(nullptr));
  // The removed line was the only one, so the file goes too and no empty ledger stays.
  EXPECT_FALSE(world.ledger_exists());
}

TEST(ClaimInject, EveryClaimThatFailsAnswersFalseAndTheBridgeRefuses) {
  struct Case {
    const char* name;
    bool accept;
    // Runs before the claim; may install faults in `plan`.
    std::function<void(ClaimWorld&, platform::ScopedFaultPlan&)> arrange;
    bool line_written_then_withdrawn;
  };
  // The world's deadline is 1000 + 5000 = 6000 ms, so a clock set to 6000 is at the first instant
  // that counts as late.
  const Case cases[] = {
      {"refused", false, {}, false},
      {"at the deadline instant", true,
       [](ClaimWorld& w, platform::ScopedFaultPlan&) { w.clock.set_after_reads(2, 6000); }, false},
      {"no application folder", true,
       [](ClaimWorld&, platform::ScopedFaultPlan&) {
         // Replaces the world's own resolver; the world's destructor still puts back the one from
         // before the test.
         platform::set_app_folder_resolver_for_testing(
             []() -> base::Result<std::string> { return base::fail("none"); });
       },
       false},
      {"the folder is gone", true,
       [](ClaimWorld& w, platform::ScopedFaultPlan&) { std::filesystem::remove_all(w.folder); }, false},
      {"the flush fails", true,
       [](ClaimWorld&, platform::ScopedFaultPlan& plan) {
         // Only the flush fails, so the line has already been written when the claim learns of it.
         plan.fail(platform::FileOp::Fsync, "pending-injects.jsonl", EIO);
       },
       false},
      {"the flush ends after the deadline", true,
       [](ClaimWorld& w, platform::ScopedFaultPlan& plan) {
         // Error 0 lets the flush succeed, and on_fire merely moves the clock during it. The
         // claim's first check saw 1000 and passed; its second sees 6000, which is not below the
         // deadline, so the recorded line has to be withdrawn.
         plan.add({.op = platform::FileOp::Fsync,
                   .path_part = "pending-injects.jsonl",
                   .error = 0,
                   .times = 1,
                   // The delivery's two reads and the claim's first.
                   .on_fire = [&w] { w.clock.set_after_reads(3, 6000); }});
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new world for each row gives a clock back at 1000 with no reads counted, an empty folder
    // and a sweeper flag that is false again.
    ClaimWorld world;
    platform::ScopedFaultPlan plan;
    bool wrote = false;
    auto delivered = world.deliver([&](const std::string& ticket) {
      if (c.arrange) c.arrange(world, plan);
      EXPECT_EQ(world.claim(ticket, c.accept).value, json(false));
      // Writes are counted because a ledger that is absent afterwards could mean never written or
      // written and withdrawn.
      wrote = plan.calls(platform::FileOp::Write, "pending-injects.jsonl") > 0;
    });
    ASSERT_FALSE(delivered.has_value());
    // The bridge hears the same text whatever made the claim fail.
    EXPECT_EQ(delivered.error().text(), kWindowCouldNotPlace);
    // The table is process-wide, so an entry left here would also reach the next row.
    EXPECT_EQ(pending_delivery_table().lock()->size(), 0u);
    EXPECT_TRUE(world.sweeper_started());
    if (c.line_written_then_withdrawn) {
      EXPECT_TRUE(wrote);
      // The withdrawn line was the only one, so withdrawing it removed the file.
      EXPECT_FALSE(world.ledger_exists()) << world.ledger_text();
    } else if (std::string_view(c.name) == "the flush fails") {
      // A line written whole whose flush failed stays.
      EXPECT_NE(world.ledger_text().find("\"text\":\"Hallo\""), std::string::npos);
    } else {
      // These rows fail before anything is written: by the refusal, by the deadline, or because
      // there is no ledger to open.
      EXPECT_FALSE(wrote);
      EXPECT_FALSE(world.ledger_exists());
    }
  }
}

TEST(ClaimInject, NoOfferAndASecondClaimWhileTheFirstRecordsAnswerFalse) {
  ClaimWorld world;
  // No delivery has offered this ticket. The guards still pass, since caller and payload name the
  // same one, and the claim answers false without touching the ledger.
  EXPECT_EQ(world.claim("12345", true).value, json(false));
  EXPECT_FALSE(world.ledger_exists());
  EXPECT_TRUE(world.sweeper_started());

  platform::ScopedFaultPlan plan;
  std::optional<CapturedAnswer> second;
  std::optional<CapturedAnswer> first;
  auto delivered = world.deliver([&](const std::string& ticket) {
    // Runs the second claim inside the first one's flush, on the same thread. It can finish only
    // because the first claim has released the table lock by then, and it answers false because
    // the entry is marked claimed.
    plan.add(
        {.op = platform::FileOp::Fsync, .path_part = "pending-injects.jsonl", .error = 0, .times = 1, .on_fire = [&] {
           second = world.claim(ticket, true);
         }});
    first = world.claim(ticket, true);
  });
  EXPECT_TRUE(delivered.has_value());
  // Both must have a value before they are read: `second` stays empty if the flush is never
  // reached.
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->value, json(true));
  EXPECT_EQ(second->value, json(false));
  // The second claim's false must not withdraw the line that the first one recorded.
  EXPECT_NE(world.ledger_text().find("\"text\":\"Hallo\""), std::string::npos);
}

// Makes several refused claims and then a good one within a single delivery, which works only if a
// refusal leaves the offer in the table.
TEST(ClaimInject, GuardsRefuseWithoutStartingTheSweeperAndLeaveTheOffer) {
  ClaimWorld world;
  auto delivered = world.deliver([&](const std::string& ticket) {
    const json args{{"ticket", ticket}, {"accept", true}};
    const json pure{{"kind", "pure"}};
    EXPECT_EQ(world.call(kInjectClaimInject, pure, args).value, code("stale-client"));
    // The ticket with a "0" appended is another capability than the one in the payload, so the
    // resource does not match.
    EXPECT_EQ(world.call(kInjectClaimInject, world.ticket_caller(ticket + "0"), args).value, code("invalid-resource"));
    EXPECT_EQ(world.call(kInjectClaimInject, world.app_caller(), args).value, code("invalid-resource"));
    // The client run retired between the guards and the table lock.
    auto previous = client::set_guarded_call_wait_hook_for_testing(
        [&] { client::testing::make_active_client(*world.registry, "a-newer-page"); });
    EXPECT_EQ(world.claim(ticket, true).value, code("stale-client"));
    // Put back so that the hook does not run again in the claim that has to succeed.
    client::set_guarded_call_wait_hook_for_testing(std::move(previous));
    // Errors return before the step that starts the sweeper, which belongs to true and false
    // answers only.
    EXPECT_FALSE(world.sweeper_started());
    EXPECT_FALSE(world.ledger_exists());
    // The offer is still waiting after four refusals.
    EXPECT_EQ(pending_delivery_table().lock()->size(), 1u);
    // The page that is current now places it.
    const json current =
        client::testing::ui_caller("a-newer-page", {{"kind", "external-current"}, {"capability", ticket}});
    EXPECT_EQ(world.call(kInjectClaimInject, current, args).value, json(true));
  });
  EXPECT_TRUE(delivered.has_value());
  EXPECT_TRUE(world.sweeper_started());
}

// These payloads are refused while the arguments are read, so the answer is a plain text and not
// an object with a code.
TEST(ClaimInject, TheReadersRefuseMalformedPayloads) {
  ClaimWorld world;
  // Carries ticket "7" so that the well-formed calls at the end pass the guards; the malformed
  // rows never get that far.
  const json caller = world.ticket_caller("7");
  // `reason` is the end of the message; the command's name and the fixed words before it are added
  // in the loop.
  struct Row {
    std::string_view command;
    json payload;
    std::string reason;
  } rows[] = {
      {kInjectClaimInject,
       {{"ticket", ""}, {"accept", true}},
       "capability must satisfy its non-empty/safe-integer contract"},
      {kInjectClaimInject, json::array({"7"}), "invalid length 1, expected struct ClaimInjectPayload with 2 elements"},
      {kInjectClaimInject, {{"ticket", "7"}, {"accept", "yes"}}, "invalid type: string \"yes\", expected a boolean"},
      {kInjectClaimInject, "7", "invalid type: string \"7\", expected struct ClaimInjectPayload"},
      {kInjectCompleteInject, json::array(), "invalid length 0, expected struct CompleteInjectPayload with 1 element"},
      {kInjectCompleteInject, {{"ticket", "7"}, {"accept", true}}, "unknown field `accept`, expected `ticket`"},
      {kInjectCompleteInject, json::array({""}), "capability must satisfy its non-empty/safe-integer contract"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.payload.dump());
    auto answer = world.call(row.command, caller, row.payload);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, "invalid args `envelope` for command `" + std::string(row.command) + "`: " + row.reason);
  }
  // The array forms read.
  EXPECT_EQ(world.call(kInjectClaimInject, caller, json::array({"7", false})).value, json(false));
  EXPECT_EQ(world.call(kInjectCompleteInject, caller, json::array({"7"})).value, json(nullptr));
}

// A line is removed only when both its run and its ticket match; the ledgers below vary one or the
// other.
TEST(CompleteInject, RemovesOnlyThisRunsLinesOfTheTicket) {
  ClaimWorld world;
  const std::string run = process_run_id();
  // No ledger: nothing is created.
  EXPECT_EQ(world.complete("5").value, json(nullptr));
  EXPECT_FALSE(world.ledger_exists());

  // The only line: the ledger goes.
  world.write_ledger(world.line(run, "5"));
  EXPECT_EQ(world.complete("5").value, json(nullptr));
  EXPECT_FALSE(world.ledger_exists());

  // No line of this run for the ticket: the bytes stay as they were.
  const std::string others = world.line("1-1", "5") + "not json\n" + world.line(run, "6");
  world.write_ledger(others);
  EXPECT_EQ(world.complete("5").value, json(nullptr));
  // With nothing to remove the ledger is not rewritten, so even the unparsable line survives here,
  // unlike in the case below.
  EXPECT_EQ(world.ledger_text(), others);

  // Mixed: the kept lines rewritten compact and sorted, the unparsable one dropped.
  world.write_ledger("{ \"ticket\": \"5\", \"run\": \"1-1\" }\n" + world.line(run, "5") + "not json\n" +
                     world.line(run, "6"));
  EXPECT_EQ(world.complete("5").value, json(nullptr));
  // The kept line of run "1-1" shows the rewriting: its spaces are gone and "run" now comes before
  // "ticket".
  EXPECT_EQ(world.ledger_text(), "{\"run\":\"1-1\",\"ticket\":\"5\"}\n" + world.line(run, "6"));
}

TEST(CompleteInject, FailuresAndAStaleClient) {
  ClaimWorld world;
  const std::string run = process_run_id();
  // Two lines, so that removing one leaves something to write back and the rename is reached; a
  // single line would end with the file removed.
  const std::string two = world.line(run, "5") + world.line(run, "6");
  world.write_ledger(two);
  {
    platform::ScopedFaultPlan plan;
    // The new content goes to a temporary file first, so a failing rename leaves the old ledger as
    // it was.
    plan.fail(platform::FileOp::Rename, "pending-injects.jsonl.tmp", EIO);
    EXPECT_EQ(world.complete("5").value, write_failed("rewrite pending ledger: " + base::os_error_text(EIO)));
  }
  {
    platform::ScopedFaultPlan plan;
    plan.fail(platform::FileOp::Open, "pending-injects.lock", EACCES);
    EXPECT_EQ(world.complete("5").value, write_failed("lock pending ledger"));
  }
  // Neither failure may change a byte, so the completion can be sent again later.
  EXPECT_EQ(world.ledger_text(), two);

  // Retired between the guards and the ledger's locks.
  auto previous = client::set_guarded_call_wait_hook_for_testing(
      [&] { client::testing::make_active_client(*world.registry, "a-newer-page"); });
  EXPECT_EQ(world.complete("5").value, code("stale-client"));
  client::set_guarded_call_wait_hook_for_testing(std::move(previous));
  EXPECT_EQ(world.ledger_text(), two);
  // Still refused without the hook: the world's usual caller belongs to the client that was
  // replaced.
  EXPECT_EQ(world.complete("5").value, code("stale-client"));

  platform::set_app_folder_resolver_for_testing([]() -> base::Result<std::string> { return base::fail("none"); });
  // The ledger path is looked up after the guards, so only the current client gets as far as "no
  // config dir".
  const json current = client::testing::ui_caller("a-newer-page", {{"kind", "external-current"}, {"capability", "5"}});
  EXPECT_EQ(world.call(kInjectCompleteInject, current, {{"ticket", "5"}}).value, write_failed("no config dir"));
  // Completions do not start the sweeper, whether they succeed or fail.
  EXPECT_FALSE(world.sweeper_started());
}

}  // namespace
}  // namespace scrivlane::bridge::commands
