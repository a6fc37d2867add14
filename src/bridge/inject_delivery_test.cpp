#include "bridge/inject_delivery.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ipc/event_frame.h"
#include "ipc/testing/recording_emitter.h"
#include "platform/shell/testing/fake_shell.h"

namespace scrivlane::bridge {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// What a claim does with the entry of `ticket`, under the table lock: takes it when it is there
// and its deadline has not come (the instant itself counts as passed) and sends `value`; an
// entry past its deadline is taken and told false. True when `value` was sent. `under_lock` runs
// first, with the table lock held.
bool claim(const std::string& ticket, bool value, const std::function<void()>& under_lock = {}) {
  auto table = pending_delivery_table().lock();
  if (under_lock) under_lock();
  auto it = table->find(ticket);
  if (it == table->end()) return false;
  const bool in_time = inject_clock().now_unix_ms() < it->second.deadline_ms;
  std::optional<PendingDelivery> entry = take_pending_delivery(*table, ticket);
  entry->waiter.send(in_time && value);
  return in_time;
}

size_t table_size() { return pending_delivery_table().lock()->size(); }

nlohmann::json payload(std::string text = "Hallo") {
  return {{"text", std::move(text)}, {"source", "dictated-self"}, {"kind", "idea"}};
}

class InjectDelivery : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = set_inject_deadline_for_testing(milliseconds(300));
    bridge.app = &shell;
    bridge.events = events;
  }
  void TearDown() override { set_inject_deadline_for_testing(previous_); }

  // The ticket of the last delivery event.
  std::string last_ticket() const { return events->events().back().json()["payload"]["ticket"]; }

  // Runs `claimer(ticket)` on a thread of its own once the delivery event is out, while this
  // thread delivers; answers the delivery's result and how long it took.
  template <class F>
  std::pair<base::Result<void>, milliseconds> deliver_with(F claimer) {
    const size_t before = events->count();
    std::thread page([&] {
      if (!events->wait_for_count(before + 1)) return;
      claimer(last_ticket());
    });
    const auto start = Clock::now();
    auto result = deliver_inject(bridge, payload());
    const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    page.join();
    return {std::move(result), took};
  }

  platform::testing::FakeShell shell;
  std::shared_ptr<ipc::testing::RecordingEmitter> events = std::make_shared<ipc::testing::RecordingEmitter>();
  BridgeContext bridge;

 private:
  milliseconds previous_{};
};

TEST_F(InjectDelivery, TicketsAreConsecutiveDecimalTexts) {
  set_inject_deadline_for_testing(milliseconds(0));
  const uint64_t previous = set_inject_ticket_for_testing(9);
  (void)deliver_inject(bridge, payload());
  EXPECT_EQ(last_ticket(), "9");
  (void)deliver_inject(bridge, payload());
  EXPECT_EQ(last_ticket(), "10");
  set_inject_ticket_for_testing(previous + 2);
}

TEST_F(InjectDelivery, AnswersByTheClaimOrTheDeadline) {
  // true after 100 ms: success at about that time, and the entry gone.
  bool sent = false;
  auto [placed, placed_took] = deliver_with([&sent](const std::string& ticket) {
    std::this_thread::sleep_for(milliseconds(100));
    sent = claim(ticket, true);
  });
  ASSERT_TRUE(sent);
  EXPECT_TRUE(placed.has_value()) << placed.error().text();
  EXPECT_GE(placed_took, milliseconds(100));
  EXPECT_LT(placed_took, milliseconds(300));
  EXPECT_EQ(table_size(), 0u);

  // No claim: the deadline; a claim afterwards finds nothing.
  auto [unanswered, unanswered_took] = deliver_with([](const std::string&) {});
  ASSERT_FALSE(unanswered.has_value());
  EXPECT_EQ(unanswered.error().text(), kWindowDidNotAnswer);
  // The clock counts whole milliseconds, so the deadline may fall up to one millisecond early.
  EXPECT_GE(unanswered_took, milliseconds(299));
  EXPECT_EQ(table_size(), 0u);
  EXPECT_FALSE(claim(last_ticket(), true));

  // false: at once.
  auto [refused, refused_took] = deliver_with([](const std::string& ticket) { claim(ticket, false); });
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), kWindowCouldNotPlace);
  EXPECT_LT(refused_took, milliseconds(300));
  EXPECT_EQ(table_size(), 0u);
}

TEST_F(InjectDelivery, AClaimExactlyAtTheDeadlineIsTooLate) {
  // The clock reaches the deadline while the claim holds the table lock, so the claim decides
  // before the delivery can look again.
  base::ManualClock clock(1000);
  const base::Clock* previous = set_inject_clock_for_testing(&clock);
  set_inject_deadline_for_testing(milliseconds(5000));
  auto [late, took] = deliver_with(
      [&clock](const std::string& ticket) { EXPECT_FALSE(claim(ticket, true, [&clock] { clock.set(6000); })); });
  set_inject_clock_for_testing(previous);
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().text(), kWindowCouldNotPlace);
}

TEST_F(InjectDelivery, WritesBothFramesExactly) {
  const uint64_t previous = set_inject_ticket_for_testing(7);
  ASSERT_TRUE(deliver_inject(bridge, nlohmann::json{{"masked", false}}).has_value());
  set_inject_deadline_for_testing(milliseconds(0));
  (void)deliver_inject(bridge, nlohmann::json{{"text", "a\"b"}, {"source", "pasted-ai"}, {"kind", "question"}});
  set_inject_ticket_for_testing(previous + 1);
  const auto sent = events->events();
  ASSERT_EQ(sent.size(), 2u);
  const uint64_t seq = sent[0].json()["eventSeq"];
  EXPECT_EQ(sent[0].name, "v2-inject-mask-state");
  EXPECT_EQ(sent[0].payload,
            R"({"eventSeq":)" + std::to_string(seq) + R"(,"scope":{"kind":"app"},"payload":{"masked":false}})");
  EXPECT_EQ(sent[1].name, "v2-inject-delivery");
  EXPECT_EQ(
      sent[1].payload,
      R"({"eventSeq":)" + std::to_string(seq + 1) +
          R"(,"scope":{"kind":"external-current"},"payload":{"text":"a\"b","source":"pasted-ai","kind":"question","ticket":"7"}})");
}

TEST_F(InjectDelivery, NothingSentMeansNotAcceptingAndNoEntry) {
  // A failing emitter.
  events->fail_from_now();
  EXPECT_TRUE(deliver_inject(bridge, nlohmann::json{{"masked", true}}).has_value());
  auto failed = deliver_inject(bridge, payload());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text(), kWindowNotAccepting);
  EXPECT_EQ(table_size(), 0u);
  events->fail_from_now(false);

  // An exhausted sequence: nothing is sent at all.
  const size_t before = events->count();
  const uint64_t next = *ipc::EventSequenceLock().draw() + 1;
  ipc::set_event_sequence_for_testing(0, false);
  EXPECT_TRUE(deliver_inject(bridge, nlohmann::json{{"masked", true}}).has_value());
  auto exhausted = deliver_inject(bridge, payload());
  ipc::set_event_sequence_for_testing(next);
  ASSERT_FALSE(exhausted.has_value());
  EXPECT_EQ(exhausted.error().text(), kWindowNotAccepting);
  EXPECT_EQ(events->count(), before);
  EXPECT_EQ(table_size(), 0u);

  // A payload without its members registers nothing.
  auto missing = deliver_inject(bridge, nlohmann::json{{"text", "x"}, {"kind", "idea"}});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(), "inject delivery missing source");
  EXPECT_EQ(events->count(), before);
}

// Claims at random moments around a 2 ms deadline: a delivery succeeds exactly when the claim
// sent true, whichever side ended first.
TEST_F(InjectDelivery, SucceedsExactlyWhenTrueWasSent) {
  set_inject_deadline_for_testing(milliseconds(2));
  std::mt19937 random(35);
  std::uniform_int_distribution<int> around(0, 4000);
  int agreed = 0;
  for (int i = 0; i < 1000; ++i) {
    const int wait_us = around(random);
    std::atomic<bool> sent{false};
    auto [result, took] = deliver_with([&](const std::string& ticket) {
      std::this_thread::sleep_for(std::chrono::microseconds(wait_us));
      sent = claim(ticket, true);
    });
    agreed += result.has_value() == sent.load() ? 1 : 0;
  }
  EXPECT_EQ(agreed, 1000);
  EXPECT_EQ(table_size(), 0u);
}

}  // namespace
}  // namespace scrivlane::bridge
