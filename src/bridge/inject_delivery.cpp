/*
 * Offers a text to the page and blocks until an answer arrives or the time is up; a mask state is
 * only emitted. An offer draws a ticket, checks the payload, enters itself in the shared table,
 * emits the event and then waits on its one-shot channel. The entry has to be in the table before
 * the event leaves, because the answer may come from another thread at once.
 */
#include "bridge/inject_delivery.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include <fmt/format.h>

#include "base/json_writer.h"
#include "ipc/event_frame.h"

namespace scrivlane::bridge {

namespace {

std::atomic<uint64_t> g_ticket{0};
// Borrowed, not owned: an installed clock must live until it is replaced. Null selects the
// monotonic clock.
std::atomic<const base::Clock*> g_clock{nullptr};
std::atomic<int64_t> g_deadline_ms{5000};

// The members are written by hand because the writer keeps the order of the calls, whereas an
// nlohmann::json object sorts its keys and would put "kind" first.
void write_delivery(base::JsonWriter& w, const InjectDelivery& d) {
  w.begin_object().key("text").string(d.text).key("source").string(d.source).key("kind").string(d.kind);
  w.key("ticket").string(d.ticket).end_object();
}

const std::string* string_member(const nlohmann::json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  if (it == object.end()) return nullptr;
  return it->get_ptr<const std::string*>();
}

}  // namespace

nlohmann::json InjectDelivery::to_json() const {
  return nlohmann::json{{"text", text}, {"source", source}, {"kind", kind}, {"ticket", ticket}};
}

// The table is never destroyed, so threads still running while the process exits can use it.
base::PoisonMutex<PendingDeliveryTable>& pending_delivery_table() {
  static auto* table = new base::PoisonMutex<PendingDeliveryTable>();
  return *table;
}

std::optional<PendingDelivery> take_pending_delivery(PendingDeliveryTable& table, std::string_view ticket) {
  auto it = table.find(ticket);
  if (it == table.end()) return std::nullopt;
  // Moved out before the erase, which destroys the node.
  PendingDelivery entry = std::move(it->second);
  table.erase(it);
  return entry;
}

bool release_pending_delivery(std::string_view ticket) {
  std::optional<PendingDelivery> removed;
  {
    auto table = pending_delivery_table().lock();
    removed = take_pending_delivery(*table, ticket);
  }
  // The waiter is dropped outside the table lock; the channel closes if nothing was sent.
  return removed.has_value();
}

base::Result<void> deliver_inject(const BridgeContext& bridge, const nlohmann::json& payload) {
  if (payload.is_object()) {
    auto masked = payload.find("masked");
    // A "masked" that is not a boolean does not count as a mask state: {"masked": "yes"} falls
    // through and fails for its missing "text".
    if (masked != payload.end() && masked->is_boolean()) {
      const bool value = masked->get<bool>();
      ipc::emit_framed_event(
          *bridge.events, kInjectMaskStateEvent, ipc::EventScope::app(),
          [value](base::JsonWriter& w) { w.key("payload").begin_object().key("masked").boolean(value).end_object(); });
      return {};
    }
  }

  auto [waiter, answer] = base::make_oneshot<bool>();
  // Drawn before the payload is checked, so a refused payload uses up a number and tickets can
  // have gaps.
  const std::string ticket = std::to_string(g_ticket.fetch_add(1));
  const int64_t deadline_ms = inject_clock().now_unix_ms() + g_deadline_ms.load();
  InjectDelivery delivery;
  for (auto [name, field] :
       {std::pair{"text", &delivery.text}, std::pair{"source", &delivery.source}, std::pair{"kind", &delivery.kind}}) {
    const std::string* value = string_member(payload, name);
    // Nothing is registered yet, so there is no entry to remove on this path.
    if (value == nullptr) return base::fail(fmt::format("inject delivery missing {}", name));
    *field = *value;
  }
  delivery.ticket = ticket;
  {
    auto table = pending_delivery_table().lock();
    (*table)[ticket] = PendingDelivery{std::move(waiter), delivery.to_json(), deadline_ms, false};
  }

  const ipc::EmitOutcome sent =
      ipc::emit_framed_event(*bridge.events, kInjectDeliveryEvent, ipc::EventScope::external_current(),
                             [&delivery](base::JsonWriter& w) { write_delivery(w.key("payload"), delivery); });
  if (!sent.sent()) {
    release_pending_delivery(ticket);
    return base::fail(std::string(kWindowNotAccepting));
  }

  // Time spent emitting counts against the deadline: if 200 ms of 5,000 have passed, the wait is
  // 4,800. A deadline already passed gives 0, not a negative wait.
  const int64_t remaining = std::max<int64_t>(0, deadline_ms - inject_clock().now_unix_ms());
  auto received = answer.recv_for(std::chrono::milliseconds(remaining));
  const bool removed = release_pending_delivery(ticket);
  // The wait ran out, yet the entry was gone: a claim took it and sent its value under the lock
  // that the release has just held, so the value is already in the channel.
  if (!received && !removed) received = answer.try_recv();
  if (!received) return base::fail(std::string(kWindowDidNotAnswer));
  if (!*received) return base::fail(std::string(kWindowCouldNotPlace));
  return {};
}

const base::Clock& inject_clock() {
  // Loaded once, so a clock swapped between the test and the use cannot turn the pointer null.
  const base::Clock* clock = g_clock.load();
  return clock != nullptr ? *clock : base::monotonic_clock();
}

const base::Clock* set_inject_clock_for_testing(const base::Clock* clock) { return g_clock.exchange(clock); }

std::chrono::milliseconds inject_deadline() { return std::chrono::milliseconds(g_deadline_ms.load()); }

std::chrono::milliseconds set_inject_deadline_for_testing(std::chrono::milliseconds deadline) {
  return std::chrono::milliseconds(g_deadline_ms.exchange(deadline.count()));
}

uint64_t set_inject_ticket_for_testing(uint64_t next) { return g_ticket.exchange(next); }

}  // namespace scrivlane::bridge
