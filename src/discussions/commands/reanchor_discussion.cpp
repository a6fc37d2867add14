/*
 * Moves a discussion to another anchor by one of two routes: through the in-memory record of a
 * running engine, or by rewriting the stored file when no registered engine is left. The command
 * looks up the node and takes the pane lease while it holds the document, copies what it needs,
 * and releases the document before the disk work. The lease is kept until the write, the record
 * check and the retiring of a claim are done. Errors stay in their internal form until the command
 * maps them for the reply.
 */
#include "discussions/commands/reanchor_discussion.h"

#include <optional>
#include <utility>

#include "base/path.h"
#include "base/time.h"
#include "base/utf.h"
#include "discussions/discussion_error.h"
#include "discussions/discussion_guard.h"
#include "discussions/discussion_store.h"
#include "discussions/discussion_summary.h"
#include "discussions/engine_ownership.h"
#include "engines/discussion_persistence.h"

namespace scrivlane::discussions::commands {

namespace {

// Owned copies of the target node's id and trimmed title, so they stay valid after the document is
// released.
struct NewAnchor {
  std::string id;
  std::string title;
};

// The road with a running engine, its process lock held by the caller: none when `engine` is no
// longer the registered one (the caller takes the road without an engine).
base::Result<std::optional<DiscussionSummary>> reanchor_live(engines::EngineRegistry& registry,
                                                             const std::shared_ptr<engines::EngineProcess>& engine,
                                                             std::string_view id, std::string_view source,
                                                             const std::optional<PaneKey>& owner,
                                                             const NewAnchor& anchor) {
  auto process = engine->process_lock.lock();
  if (process.was_poisoned()) return base::fail("discussion process lock poisoned");
  // The caller got `engine` from the registry before this lock was taken, so it may have been
  // replaced or removed since. The empty optional is not a failure: it sends reanchor() on to
  // reanchor_stored().
  auto current = registry.is_current(id, engine.get());
  if (!current) return std::unexpected(std::move(current.error()));
  if (!*current) return std::optional<DiscussionSummary>();
  engines::LiveDiscussion* live = engine->discussion.get();
  // An engine without a discussion, one for another document and one with another owner give the
  // same text, and nothing has been changed yet.
  if (live == nullptr || !base::same_path(live->document_path, source) || !engine_owned_by(*engine, owner)) {
    return base::fail("discussion is owned by another pane");
  }
  std::string old_anchor;
  std::string old_title;
  DiscussionSummary summary;
  {
    auto record = live->record.lock();
    if (record.was_poisoned()) return base::fail("discussion data poisoned");
    // The old values are kept for the rollback, and the summary is taken under the same lock so
    // that it matches the swap.
    old_anchor = std::exchange(record->anchor, anchor.id);
    old_title = std::exchange(record->anchor_title, anchor.title);
    summary = DiscussionSummary::from_file(*record, true);
  }
  if (auto saved = engines::persist_discussion(*live); !saved) {
    // The lock was let go before the save, so it is taken again to undo the swap. The save's error
    // is returned even when a poisoned lock prevents the undo.
    auto record = live->record.lock();
    if (!record.was_poisoned()) {
      record->anchor = std::move(old_anchor);
      record->anchor_title = std::move(old_title);
    }
    return std::unexpected(std::move(saved.error()));
  }
  record_reanchor_effect(source, anchor.id, id);
  return std::optional<DiscussionSummary>(std::move(summary));
}

// The road without a running engine: the record rewritten under the io lock.
base::Result<DiscussionSummary> reanchor_stored(std::string_view id, std::string_view source, const NewAnchor& anchor) {
  auto folder = discussions_dir(source);
  if (!folder) return std::unexpected(std::move(folder.error()));
  auto loaded = load_discussion_file(*folder, id);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  if (auto rewritten = rewrite_discussion_anchor(source, *loaded, anchor.id, anchor.title); !rewritten) {
    return std::unexpected(std::move(rewritten.error()));
  }
  record_reanchor_effect(source, anchor.id, id);
  // A record can still be held in memory for this path although no engine is registered. The
  // summary then comes from that record and not from the copy loaded above.
  if (auto live = live_discussion_for_path(discussion_file_path(*folder, id))) {
    auto record = live->record.lock();
    if (record.was_poisoned()) return std::unexpected(unlock_discussion_data(std::move(record)));
    return summarize_discussion_locked(std::move(record));
  }
  // The loaded copy gets the new anchor and title by hand, and its time is taken here, not read
  // back from the file.
  loaded->anchor = anchor.id;
  loaded->anchor_title = anchor.title;
  loaded->updated_at = base::now_utc_timestamp();
  return DiscussionSummary::from_file(*loaded, false);
}

// The id is checked first because it becomes part of a file path. The stored route is taken both
// when no engine is registered and when reanchor_live() finds that the engine was replaced; a
// failure with a current engine returns at once and does not fall back to the file.
base::Result<DiscussionSummary> reanchor(engines::DiscussState& state, std::string_view id, std::string_view source,
                                         const std::optional<PaneKey>& owner, const NewAnchor& anchor) {
  if (auto valid = validate_discussion_id(id); !valid) return std::unexpected(std::move(valid.error()));
  auto engine = state.registry.get(id);
  if (!engine) return std::unexpected(std::move(engine.error()));
  if (*engine) {
    auto live = reanchor_live(state.registry, *engine, id, source, owner, anchor);
    if (!live) return std::unexpected(std::move(live.error()));
    if (*live) return std::move(**live);
  }
  return reanchor_stored(id, source, anchor);
}

}  // namespace

ipc::CommandAnswer<std::string> v2_discussion_reanchor_discussion(
    const ipc::CommandContext& context, const ipc::V2CommandEnvelope<ReanchorDiscussionPayload>& envelope) {
  auto states = DiscussionStates::fetch(context, true);
  if (!states) return std::unexpected(ipc::CommandFailure{std::move(states.error())});
  const ReanchorDiscussionPayload& payload = envelope.payload;
  auto call = enter_discussion_call(context, *states, envelope.caller, payload.session, &payload.pane_instance);
  if (!call) return std::unexpected(std::move(call.error()));
  // The pointer leads into the open document, so the title must be copied before
  // release_document().
  const document::Node* node = call->doc->open()->model.node(payload.anchor);
  if (node == nullptr) {
    return std::unexpected(
        ipc::CommandFailure{ipc::V2CommandError::with_detail("invalid-target", "the anchor node no longer exists")});
  }
  const NewAnchor anchor{payload.anchor, std::string(base::trim_white_space(node->title))};
  auto lease = states->panes->admit_exclusive(*call->pane, payload.discussion);
  if (!lease) return std::unexpected(ipc::CommandFailure{std::move(lease.error())});
  const std::string source = call->source_path;
  const PaneKey pane = *call->pane;
  call->release_document();

  // Decides two things: a bound pane is passed as the owner the engine must have, while a claim
  // passes none and is retired afterwards.
  const bool was_bound = lease->was_bound();
  auto summary = reanchor(*states->discussions, payload.discussion, source,
                          was_bound ? std::optional<PaneKey>(pane) : std::nullopt, anchor);
  // The record check comes after the write, so a refusal here does not undo the move.
  std::expected<DiscussionSummary, ipc::V2CommandError> result =
      summary ? check_discussion_record(std::move(*summary))
              : std::unexpected(discussion_error_to_wire(std::move(summary.error())));
  // A claim is retired after a failure too, and while the lease still keeps the pane exclusive.
  if (!was_bound) states->panes->retire_pane(pane);
  (void)lease->drop();
  return reply_discussion_summary(std::move(result));
}

}  // namespace scrivlane::discussions::commands
