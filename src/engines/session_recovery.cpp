/*
 * Restarts a lost discussion from its stored record instead of from the engine's own memory. The
 * refusals come first and leave the record and its pending close as they were. After them the
 * order matters: the close is detached, the session id is cleared and saved, the prompts are
 * composed, the engine is launched, and the turn is sent. The record and document locks are held
 * in short scopes, and the copies taken under them carry the data to the launch.
 */
#include "engines/session_recovery.h"

#include <atomic>
#include <string>
#include <utility>

#include "base/path.h"
#include "engines/discussion_persistence.h"
#include "engines/discussion_prompts.h"
#include "engines/discussion_runtime.h"
#include "engines/engine_config.h"
#include "engines/engine_launch.h"
#include "engines/engine_turns.h"
#include "engines/pane_registry_access.h"
#include "engines/pending_close.h"
#include "store/doc_state.h"

namespace scrivlane::engines {

namespace {

constexpr std::string_view kDocumentGone = "the document this discussion belongs to is no longer open";

// The open (or marked) document when it is the discussion's, as the same file and, with an
// origin, in the origin's session; null otherwise.
const store::OpenDocument* same_document(const store::DocumentSlot& slot, const LiveDiscussion& live,
                                         const std::optional<V2OriginWire>& origin) {
  const store::OpenDocument* doc = slot.present();
  if (doc == nullptr || !base::same_path(doc->source_path, live.document_path)) return nullptr;
  // The path alone is not enough: the same file reopened in session 4 does not match an origin of
  // session 3.
  if (origin && doc->session != origin->session) return nullptr;
  return doc;
}

}  // namespace

base::Result<void> recover_discussion_engine(const EngineHost& app, const std::shared_ptr<LiveDiscussion>& live,
                                             std::optional<V2OriginWire> origin,
                                             std::optional<RecoveryContext> context) {
  // Declared outside the `if` so that the admission lasts through the launch and the send. It
  // stays null, which is no failure, without a registry or an origin.
  std::shared_ptr<void> admission;
  if (std::shared_ptr<PaneRegistryAccess> panes = pane_registry_access(); panes && origin) {
    admission = panes->admit_for_recovery(*origin);
    if (!admission) return base::fail("the discussion pane is no longer current");
  }
  {
    if (!app.doc_state) return base::fail(std::string(kDocumentGone));
    auto slot = app.doc_state->lock();
    if (slot.was_poisoned()) return base::fail("state lock poisoned");
    if (same_document(*slot, *live, origin) == nullptr) return base::fail(std::string(kDocumentGone));
  }
  std::shared_ptr<DiscussionRuntime> runtime = discussion_runtime(live->path);
  // Compared for equality, so one stop since the context was read is enough: 0 read then and 1
  // found now refuses.
  if (context && (runtime->stop_count.load(std::memory_order_acquire) != context->stop_count ||
                  app.discuss->stop_epoch.load(std::memory_order_acquire) != context->stop_epoch))
    return base::fail("the discussion was stopped before fallback");
  if (is_discussion_deleted(live->path)) return base::fail("the discussion was deleted before fallback");
  std::string id;
  {
    auto record = live->record.lock();
    if (record.was_poisoned()) return base::fail("discussion lock poisoned");
    id = record->id;
  }
  auto registered = app.discuss->registry.get(id);
  // Two answers are told apart here: a failed lookup, and a lookup that worked and found an
  // engine.
  if (!registered) return std::unexpected(registered.error());
  if (*registered) return base::fail("a replacement discussion process is already live");

  const bool closing = detach_pending_close(*live, context.has_value(), context ? context->owner_token : 0);
  // Until the recovery turn is sent, a failure leaves the discussion open.
  auto give_up = [&](base::Error error) -> base::Result<void> {
    clear_pending_close(*live, kDetachedOwnerToken);
    return base::fail(std::move(error));
  };

  std::string turn;
  std::string persona;
  discussions::record::DiscussionFile record;
  {
    auto held = live->record.lock();
    if (held.was_poisoned()) return give_up(base::Error("discussion lock poisoned"));
    // Reset before the copy and the save below, so neither still carries the lost session.
    held->session_id.reset();
    if (api_protocol_for_engine(held->engine)) {
      turn = closing ? kClosingRequest : kContinuingRequest;
    } else {
      turn = recovery_prompt(*held, closing);
    }
    persona = persona_prompt(*held);
    record = *held;
  }
  save_discussion_quietly(*live);

  std::string context_part;
  {
    // The document may have changed since the first check. That is no longer a reason to fail; the
    // persona is then sent without a context.
    auto slot = app.doc_state->lock();
    if (slot.was_poisoned()) return give_up(base::Error("state lock poisoned"));
    if (const store::OpenDocument* doc = same_document(*slot, *live, origin);
        doc != nullptr && store::find_node(doc->model, record.anchor) != nullptr)
      context_part = recovery_context(doc->model, record);
  }

  std::optional<uint64_t> expected_epoch;
  // The launch gets the same epoch that was checked above.
  if (context) expected_epoch = context->stop_epoch;
  auto token = launch_engine(app, live, persona + context_part, std::nullopt, origin, expected_epoch);
  if (!token) return give_up(token.error());
  // The engine is already launched here, so `give_up` does not fit: the engine is ended first, and
  // the close is cleared under the new token, not the detached one.
  if (auto sent = send_turn_to_registered_engine(*app.discuss, id, turn); !sent) {
    finish_engine_exit(*app.discuss, id, *token);
    clear_pending_close(*live, *token);
    return sent;
  }
  return {};
}

}  // namespace scrivlane::engines
