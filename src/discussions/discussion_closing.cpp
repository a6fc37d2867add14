/*
 * Marks a discussion as closing, settles a close at once, or asks the running engine for its
 * closing summary. Marking and settling work on the live discussion's close field under its lock,
 * which admits one pending close at a time. Asking goes through the registry instead and sends the
 * request as a user turn under the engine's process lock.
 */
#include "discussions/discussion_closing.h"

#include <string>

#include "discussions/engine_ownership.h"
#include "engines/discussion_prompts.h"
#include "engines/engine_stream_end.h"
#include "engines/engine_turns.h"
#include "engines/pending_close.h"

namespace scrivlane::discussions {

base::Result<void> mark_discussion_closing(engines::LiveDiscussion& live, std::string_view outcome,
                                           const PaneKey& origin) {
  auto close = live.close.lock();
  if (close.was_poisoned()) return base::fail("discussion close lock poisoned");
  if (close->has_value()) return base::fail("discussion is closing");
  *close = engines::PendingClose{std::string(outcome), origin_of(origin), engines::kDetachedOwnerToken};
  return {};
}

base::Result<void> clear_discussion_closing(engines::LiveDiscussion& live, std::string_view outcome) {
  auto close = live.close.lock();
  if (close.was_poisoned()) return base::fail("discussion close lock poisoned");
  // The reset stands even when applying the outcome fails, so the discussion can be marked again
  // afterwards.
  close->reset();
  return engines::apply_close_outcome(live, outcome);
}

namespace {

base::Result<void> send_closing_request(engines::DiscussState& state, std::string_view id) {
  auto engine = state.registry.get(id);
  if (!engine) return std::unexpected(std::move(engine.error()));
  if (!*engine) return base::fail("rv:discussion-engine-stopped");
  auto process = (*engine)->process_lock.lock();
  if (process.was_poisoned()) return base::fail("discussion process lock poisoned");
  return engines::send_user_turn(**engine, *process, engines::kClosingRequest);
}

}  // namespace

base::Result<void> request_closing_summary(engines::DiscussState& state, std::string_view id, uint64_t launched_token) {
  auto sent = send_closing_request(state, id);
  // The helper has returned, so its process guard is already released when the engine is finished.
  if (!sent) engines::finish_engine_exit(state, id, launched_token);
  return sent;
}

}  // namespace scrivlane::discussions
