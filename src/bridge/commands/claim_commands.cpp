/*
 * Settles what happens to dictated text offered to the page. A claim works in two locked parts
 * with the ledger write between them: the first marks the table entry claimed, the second looks it
 * up again and decides what the waiting bridge hears. A completion later removes the ledger line,
 * needing no table entry. Both run the client check again once they hold their lock, since the
 * client may have been replaced while they waited.
 */
#include "bridge/commands/claim_commands.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/time.h"
#include "bridge/inject_delivery.h"
#include "bridge/pending_inject_record.h"
#include "bridge/pending_inject_sweeper.h"
#include "bridge/pending_ledger.h"
#include "bridge/pending_removal.h"
#include "bridge/process_run_id.h"
#include "client/guarded_call.h"

namespace scrivlane::bridge::commands {

namespace {

constexpr std::string_view kNoConfigDir = "no config dir";

// Given to the guards as the required resource, so a caller whose capability differs from the
// payload's ticket is refused.
ipc::RequiredResource ticket_resource(const std::string& ticket) {
  return ipc::RequiredResource{ipc::RequiredResource::Capability{ticket}};
}

ipc::CommandFailure write_failed(std::string_view detail) {
  return ipc::V2CommandError::with_detail("write-failed", std::string(detail));
}

// The claim's answer, given once the sweeper has been asked to start.
ipc::CommandAnswer<nlohmann::json> answer(platform::Shell& app, bool value) {
  start_pending_inject_sweeper(app);
  return nlohmann::json(value);
}

// The deadline itself is already late: with a deadline of 6000, 5999 is in time and 6000 is not.
bool before_deadline(const PendingDelivery& entry) { return inject_clock().now_unix_ms() < entry.deadline_ms; }

}  // namespace

ipc::CommandAnswer<nlohmann::json> v2_inject_claim_inject(const ipc::CommandContext& context,
                                                          const ipc::V2CommandEnvelope<ClaimInjectPayload>& envelope) {
  const ClaimInjectPayload& payload = envelope.payload;
  auto call = client::GuardedCall::enter(context, envelope.caller, ticket_resource(payload.ticket));
  if (!call) return std::unexpected(std::move(call.error()));
  // Its absence only makes the recording fail, after the offer was looked at.
  const std::optional<std::string> ledger = pending_inject_ledger_path();
  // The guards found the caller's capability equal to the payload's ticket.
  const std::string& ticket = payload.ticket;

  nlohmann::json offered;
  {
    auto table = pending_delivery_table().lock();
    // Returning here leaves the entry untouched, so the page that is current now can still claim
    // it.
    if (auto again = call->recheck(); !again) return std::unexpected(std::move(again.error()));
    auto it = table->find(ticket);
    if (it == table->end() || it->second.claimed) {
      // Unlocked first because answer() starts the sweeper, which should not happen under the
      // table lock.
      table.unlock();
      return answer(context.app, false);
    }
    if (!payload.accept || !before_deadline(it->second)) {
      take_pending_delivery(*table, ticket)->waiter.send(false);
      table.unlock();
      return answer(context.app, false);
    }
    // From here on every other claim of the ticket finds it claimed.
    it->second.claimed = true;
    // Copied, because the entry may be taken out of the table once the lock is released.
    offered = it->second.payload;
  }

  bool recorded = false;
  if (ledger) {
    // Clamped before the cast: a clock at -1 would otherwise become 18446744073709551615.
    const uint64_t ts = static_cast<uint64_t>(std::max<int64_t>(0, base::now_unix_ms()));
    recorded = append_pending_inject_record(*ledger, pending_inject_record_for(ticket, offered, ts)).has_value();
  }

  // Lives outside the block so that its waiter can be answered after the lock is gone.
  std::optional<PendingDelivery> taken;
  {
    auto table = pending_delivery_table().lock();
    auto it = table->find(ticket);
    // Looked up afresh, since the entry may have left the table or passed its deadline during the
    // write. This must be worked out before the next line removes the entry.
    const bool holds = it != table->end() && it->second.claimed && before_deadline(it->second);
    taken = take_pending_delivery(*table, ticket);
    if (recorded && holds) {
      // `holds` implies that the entry was found under this same lock, so `taken` has a value.
      taken->waiter.send(true);
      table.unlock();
      return answer(context.app, true);
    }
  }
  // Withdrawn: the line goes again before the waiter hears false.
  if (recorded) forget_pending_inject(ledger, ticket);
  // Empty when the entry had already left the table; there is then no waiter here to answer.
  if (taken) taken->waiter.send(false);
  return answer(context.app, false);
}

ipc::CommandAnswer<nlohmann::json> v2_inject_complete_inject(
    const ipc::CommandContext& context, const ipc::V2CommandEnvelope<CompleteInjectPayload>& envelope) {
  const CompleteInjectPayload& payload = envelope.payload;
  auto call = client::GuardedCall::enter(context, envelope.caller, ticket_resource(payload.ticket));
  if (!call) return std::unexpected(std::move(call.error()));
  const std::optional<std::string> ledger = pending_inject_ledger_path();
  if (!ledger) return std::unexpected(write_failed(kNoConfigDir));

  // Both locks are held until the function returns, so the client check and the removal happen as
  // one step for other users of the ledger.
  std::unique_lock held(pending_ledger_mutex());
  std::optional<platform::File> lock_file = lock_pending_ledger(*ledger);
  if (!lock_file) return std::unexpected(write_failed(kLockPendingLedgerFailed));
  if (auto again = call->recheck(); !again) return std::unexpected(std::move(again.error()));
  // The run id is part of the key because another run may have used the same ticket; its lines
  // stay.
  const InjectKeySet keys{InjectKey{process_run_id(), payload.ticket}};
  if (auto removed = remove_pending_ledger_entries_locked(*ledger, keys); !removed) {
    return std::unexpected(write_failed(removed.error().text()));
  }
  return nlohmann::json(nullptr);
}

}  // namespace scrivlane::bridge::commands
