/*
 * The flush works in stages: it checks that the payload's document is the open one, retries
 * removals still recorded in the registry, reads the ledger once, captures orphan by orphan,
 * removes what was handled and looks at the open document again to choose the result. The registry
 * guard `held` spans the whole sweep, while DocState is locked only for the first check, for a
 * single capture and for the result. Errors collect in `first_error` without ending the sweep.
 */
#include "lifecycle/orphan_inject_flush.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "base/time.h"
#include "bridge/pending_inject_orphan.h"
#include "bridge/pending_ledger.h"
#include "store/inbox_capture.h"
#include "store/snapshot_delivery.h"

namespace scrivlane::lifecycle {
namespace {

// A missing member and one of another type look the same to the caller: a line with "text": 5 is
// handled like a line without text.
std::optional<std::string> text_member(const nlohmann::json& line, const char* name) {
  if (!line.is_object()) return std::nullopt;
  auto it = line.find(name);
  if (it == line.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Later errors are dropped, so the result reflects the earliest one.
void keep_first(std::optional<std::string>& first_error, std::string text) {
  if (!first_error) first_error = std::move(text);
}

// Removes the lines recorded for the ledger and forgets them when that succeeded (a failure is
// kept as the first error and leaves them recorded).
void flush_recorded(bridge::PendingRemovals& held, const std::string& ledger, std::optional<std::string>& first_error) {
  bridge::InjectKeySet* recorded = bridge::pending_removal_set(held, ledger);
  if (recorded == nullptr || recorded->empty()) return;
  if (bridge::remove_pending_ledger_entries(ledger, *recorded, &first_error)) {
    bridge::take_pending_removal(held, ledger);
  }
}

}  // namespace

EffectApplication apply_orphan_inject_flush(platform::Shell& app, const std::shared_ptr<ipc::EventEmitter>& events,
                                            const OrphanInjectFlushPayload& payload,
                                            const EffectAttemptContext& context) {
  const EffectDocument& d = payload.document;
  auto doc_state = app.states().try_get<store::DocState>();
  auto delivery = app.states().try_get<store::DocumentSnapshotDeliveryState>();
  if (!doc_state || !delivery || !events) return EffectApplication::failed();
  const EffectTargetValue own = EffectTargetValue::of_session(d.session);
  // Both session and document reference must match, since the open document can change between two
  // locks.
  auto is_d = [&](const store::OpenDocument& open) {
    return store::document_ref_matches(open, d.session, d.document_ref);
  };

  {
    auto slot = doc_state->lock();
    const store::OpenDocument* open = slot->present();
    if (open == nullptr) return complete_for_target(context, EffectTargetValue::none());
    if (!is_d(*open)) return complete_for_target(context, EffectTargetValue::of_session(open->session));
    if (!effect_still_admissible(context, own)) return EffectApplication::not_run();
  }

  std::optional<std::string> first_error;
  if (auto ledger = bridge::pending_inject_ledger_path(); !ledger) {
    first_error = "unknown path";
  } else {
    const int64_t clock = base::now_unix_ms();
    // A clock before 1970 counts as 0; casting -1 directly would give 18446744073709551615, a time
    // far in the future.
    const uint64_t now = clock < 0 ? 0 : static_cast<uint64_t>(clock);
    auto held = bridge::PendingRemovalRegistry::global().lock();
    // Retrying before the read keeps lines that were captured earlier out of `lines`; if the retry
    // fails, their keys stay recorded and seed `handled` below.
    flush_recorded(*held, *ledger, first_error);

    std::optional<std::vector<nlohmann::json>> lines;
    {
      std::lock_guard in_process(bridge::pending_ledger_mutex());
      // `file_lock` is declared in the if, so it lives through the else branches and covers the
      // read.
      if (auto file_lock = bridge::lock_pending_ledger(*ledger); !file_lock) {
        keep_first(first_error, std::string(kPendingLedgerLockFailed));
      } else if (auto read = bridge::read_pending_ledger(*ledger); !read) {
        keep_first(first_error, read.error().text());
      } else {
        lines = std::move(*read);
      }
    }

    if (lines) {
      bridge::InjectKeySet handled;
      if (const bridge::InjectKeySet* recorded = bridge::pending_removal_set(*held, *ledger)) handled = *recorded;
      for (const auto& line : *lines) {
        if (!bridge::pending_inject_is_orphan(line, now)) continue;
        bridge::InjectKey key = bridge::pending_entry_key(line);
        // Skips keys whose removal failed before, and also a second line with the same key in this
        // ledger, because handled keys are inserted below.
        if (bridge::inject_key_set_contains(handled, key)) continue;
        const std::string text = text_member(line, "text").value_or("");
        const std::string kind = text_member(line, "kind").value_or("idea");
        const std::optional<std::string> source = text_member(line, "source");
        if (!text.empty()) {
          std::shared_ptr<const store::DocumentSnapshot> snapshot;
          {
            auto slot = doc_state->lock();
            const store::OpenDocument* open = slot->present();
            // DocState was free since the previous line, so document and attempt are checked again
            // under the same lock as the capture.
            if (open == nullptr || !is_d(*open) || !effect_still_admissible(context, own)) {
              keep_first(first_error, "the document changed while orphans were captured");
              continue;
            }
            auto captured = store::capture_to_inbox(*slot, text, kind,
                                                    source ? std::optional<std::string_view>(*source) : std::nullopt);
            if (!captured) {
              keep_first(first_error, captured.error().text());
              continue;
            }
            snapshot = std::make_shared<const store::DocumentSnapshot>(std::move(captured->snapshot));
          }
          store::queue_document_snapshot(*delivery, *events, std::move(snapshot));
        }
        // Recorded only after the capture succeeded or when there was no text to capture; a
        // refused line has already left through `continue`.
        bridge::record_pending_removal(*held, *ledger, key);
        handled.insert(std::move(key));
      }
      // The lines handled now, with any recorded before, go in one removal.
      flush_recorded(*held, *ledger, first_error);
    }
  }

  auto slot = doc_state->lock();
  const store::OpenDocument* open = slot->present();
  // A closed or replaced document outranks `first_error`: if the ledger read failed and the
  // document was closed meanwhile, the answer names no target instead of failing.
  if (open == nullptr) return complete_for_target(context, EffectTargetValue::none());
  if (!is_d(*open)) return complete_for_target(context, EffectTargetValue::of_session(open->session));
  if (first_error) return EffectApplication::failed();
  if (!effect_still_admissible(context, own)) return EffectApplication::not_run();
  return EffectApplication::completed(own);
}

}  // namespace scrivlane::lifecycle
