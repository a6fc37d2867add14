/*
 * Stops the engine process of one discussion. It takes the engine out of the registry under the
 * discussion's engine lock, then applies any pending close and kills the child under the process
 * lock. The locks are taken in that order.
 */
#include "discussions/stop_discussion_engine.h"

#include <mutex>
#include <utility>

#include "discussions/discussion_store.h"
#include "discussions/engine_ownership.h"
#include "engines/discussion_runtime.h"
#include "engines/pending_close.h"
#include "platform/durable_file.h"

namespace scrivlane::discussions {

namespace {

std::mutex hook_mutex;
std::function<void(engines::EngineProcess&)>& stop_hook() {
  static std::function<void(engines::EngineProcess&)> hook;
  return hook;
}

// Copies the hook under the mutex and calls it after release, so a hook may replace itself without
// deadlock.
void run_stop_hook(engines::EngineProcess& engine) {
  std::function<void(engines::EngineProcess&)> hook;
  {
    std::lock_guard lock(hook_mutex);
    hook = stop_hook();
  }
  if (hook) hook(engine);
}

}  // namespace

// Returns the previous hook so a test can put it back.
std::function<void(engines::EngineProcess&)> set_engine_stop_hook_for_testing(
    std::function<void(engines::EngineProcess&)> hook) {
  std::lock_guard lock(hook_mutex);
  return std::exchange(stop_hook(), std::move(hook));
}

base::Result<void> stop_discussion_engine(engines::DiscussState& state, std::string_view document_path,
                                          std::string_view id, const std::optional<PaneKey>& owner) {
  // An invalid id counts as success with nothing to stop.
  if (!validate_discussion_id(id)) return {};
  auto folder = discussions_dir(document_path);
  if (!folder) return std::unexpected(std::move(folder.error()));
  const std::string path = discussion_file_path(*folder, id);
  auto runtime = engines::discussion_runtime(path);
  auto engine_lock = runtime->engine_lock.lock();
  if (engine_lock.was_poisoned()) return base::fail("discussion engine lock poisoned");

  auto taken = take_engine_if_owned(state.registry, id, document_path, owner);
  if (!taken) return std::unexpected(std::move(taken.error()));
  std::shared_ptr<engines::EngineProcess> engine = std::move(*taken);
  if (!engine) {
    // With no engine taken, the stop is still counted, but only if the record exists on disk.
    if (platform::stat_path(path)) runtime->stop_count.fetch_add(1, std::memory_order_acq_rel);
    return {};
  }

  // Runs between removal from the registry and the process lock.
  run_stop_hook(*engine);
  auto process = engine->process_lock.lock();
  base::Result<void> flushed;
  // Behind a poisoned process lock the record may be half-changed: its close is not applied, but
  // the child, no longer in any registry, is still stopped.
  if (!process.was_poisoned() && engine->discussion) {
    flushed = engines::flush_pending_close(*engine->discussion, engine->owner_token, *engine->stream_gate);
  }
  // Comes after the flush and regardless of its result; a flush error is returned only once the
  // child is killed.
  engine->kill(*process);
  return flushed;
}

}  // namespace scrivlane::discussions
