// Offering injected text to the page at the writer's cursor, and forwarding the dictation mask.
//
// A delivery registers a PendingDelivery under a fresh ticket in the process-wide table, sends
// "v2-inject-delivery" {text, source, kind, ticket} to the page (scope {"kind":"external-current"})
// and waits, until the entry's deadline (registration plus 5 s on the inject clock), for the
// claim to send a boolean on the entry's one-shot channel. Whatever the wait ends with, the
// delivery removes the entry if it is still there; a claim that took it meanwhile has sent its
// value under the table lock, so one more look at the channel finds it.
//
// Tickets are the decimal texts of one atomic counter starting at 0. The table lock guards the
// table alone; it is held only for an insertion, a removal and the claim's checks and decisions,
// never while an event is emitted or a delivery waits, and never together with the event
// sequence lock or the pending ledger's mutex.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/oneshot.h"
#include "base/poison_mutex.h"
#include "base/time.h"
#include "bridge/bridge_context.h"

namespace scrivlane::bridge {

inline constexpr std::string_view kInjectDeliveryEvent = "v2-inject-delivery";
inline constexpr std::string_view kInjectMaskStateEvent = "v2-inject-mask-state";

inline constexpr std::string_view kWindowNotAccepting = "the window is not accepting text";
inline constexpr std::string_view kWindowDidNotAnswer = "the window did not answer";
inline constexpr std::string_view kWindowCouldNotPlace = "the window could not place the text";

// The payload of "v2-inject-delivery", written with its members in this order.
struct InjectDelivery {
  std::string text;
  std::string source;
  std::string kind;
  std::string ticket;

  nlohmann::json to_json() const;
};

// One offer of text in the table.
struct PendingDelivery {
  base::OneshotSender<bool> waiter;  // true: placed and recorded; false: refused or failed
  nlohmann::json payload;            // the InjectDelivery as a JSON object
  int64_t deadline_ms = 0;           // on inject_clock(); the instant itself counts as passed
  bool claimed = false;              // a claim accepted the offer and is recording it
};

using PendingDeliveryTable = std::map<std::string, PendingDelivery, std::less<>>;

// The process-wide table behind the table lock, created empty on first use.
base::PoisonMutex<PendingDeliveryTable>& pending_delivery_table();

// Removes the entry of `ticket` and hands it over; none when there is none. Needs: the caller
// holds the table lock and passes the locked table.
std::optional<PendingDelivery> take_pending_delivery(PendingDeliveryTable& table, std::string_view ticket);

// Under the table lock, removes the entry of `ticket` (dropping its waiter closes the channel if
// nothing was sent); true when there was one.
bool release_pending_delivery(std::string_view ticket);

// A mask state ({"masked": boolean}) is sent as "v2-inject-mask-state" (scope {"kind":"app"})
// and always succeeds, whether or not it could be sent. Any other payload is a delivery and must
// be an object with the string members "text", "source" and "kind" ("inject delivery missing
// {name}", checked in that order, before anything is registered). A delivery answers success when
// the page claimed and recorded the text in time, else "the window is not accepting text" (the
// event was not sent: exhausted sequence or failed emission; no entry is left), "the window did
// not answer" (no answer before the deadline) or "the window could not place the text" (refused).
// Blocks the calling thread until the answer or the deadline. Needs: no state lock held.
base::Result<void> deliver_inject(const BridgeContext& bridge, const nlohmann::json& payload);

// The monotonic clock deliveries and claims read their deadlines on.
const base::Clock& inject_clock();
// Tests only: installs `clock` (none: the process's monotonic clock) and answers the one before.
const base::Clock* set_inject_clock_for_testing(const base::Clock* clock);

// How long a delivery waits for the page: 5 s.
std::chrono::milliseconds inject_deadline();
// Tests only: sets the wait and answers the one before.
std::chrono::milliseconds set_inject_deadline_for_testing(std::chrono::milliseconds deadline);

// Tests only: the next delivery gets the ticket `next`; answers the value the counter had.
uint64_t set_inject_ticket_for_testing(uint64_t next);

}  // namespace scrivlane::bridge
