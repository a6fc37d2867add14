#include "engines/discussion_teardown.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engines/discussion_runtime.h"
#include "engines/engine_binding.h"
#include "engines/pending_close.h"

namespace scrivlane::engines {

namespace {

// The first error met; later ones are dropped.
class FirstError {
 public:
  void keep(base::Error error) {
    if (!error_) error_ = std::move(error);
  }
  base::Result<void> answer() const {
    if (error_) return base::fail(*error_);
    return {};
  }

 private:
  std::optional<base::Error> error_;
};

// Applies the pending close of every live binding whose event owner is a pane of `session`; a
// failed application is recorded among the session's deferred closes.
void flush_session_bindings(DiscussState& state, uint64_t session, FirstError& first) {
  for (const auto& runtime : discussion_runtimes()) {
    for (LiveEngineBinding& binding : collect_live_engine_bindings(*runtime)) {
      bool ours = false;
      if (binding.event_owner) {
        auto owner = binding.event_owner->origin.lock();
        if (owner.was_poisoned()) {
          first.keep(base::Error("discussion event owner lock poisoned"));
          continue;
        }
        ours = owner->has_value() && (*owner)->session == session;
      }
      if (!ours) continue;
      // A poisoned gate or close lock passes the binding over; its text is not kept, nor is a
      // failed application's, which is recorded for a later attempt instead.
      (void)flush_pending_close(*binding.discussion, binding.owner_token, *binding.stream_gate, [&] {
        finish_open_bindings(state, session, binding.owner_token, binding.stream_gate, binding.discussion);
      });
    }
  }
}

// Retries the deferred closes of `session`, removing each one applied.
void retry_deferred_closes(DiscussState& state, uint64_t session, FirstError& first) {
  std::vector<std::pair<DeferredCloseKey, DeferredClose>> open;
  {
    auto closes = state.deferred_closes.lock();
    if (auto it = closes->find(session); it != closes->end()) open.assign(it->second.begin(), it->second.end());
  }
  for (auto& [key, close] : open) {
    auto flushed = flush_pending_close(*close.discussion, close.owner_token, *close.stream_gate);
    if (!flushed) {
      first.keep(std::move(flushed.error()));
      continue;
    }
    auto closes = state.deferred_closes.lock();
    auto it = closes->find(session);
    if (it == closes->end()) continue;
    it->second.erase(key);
    if (it->second.empty()) closes->erase(it);
  }
}

base::Result<void> teardown(DiscussState& state, uint64_t session, const std::function<void()>* between) {
  FirstError first;
  flush_session_bindings(state, session, first);
  retry_deferred_closes(state, session, first);

  std::vector<std::pair<std::string, std::shared_ptr<EngineProcess>>> engines;
  {
    auto map = state.registry.lock();
    if (map.was_poisoned()) return base::fail("discussion registry poisoned");
    engines.assign(map->begin(), map->end());
  }

  // Take the session's engines out of the registry. An early end still stops those taken so far:
  // once out of the registry, nothing else would ever stop them.
  std::vector<std::shared_ptr<EngineProcess>> taken;
  std::optional<std::string> ended;
  for (auto& [id, engine] : engines) {
    auto process = engine->process_lock.lock();
    if (process.was_poisoned()) {
      ended = "discussion process lock poisoned";
      break;
    }
    if (!engine->is_of_session(session)) continue;
    auto map = state.registry.lock();
    if (map.was_poisoned()) {
      ended = "discussion registry poisoned";
      break;
    }
    if (EngineRegistry::lookup(*map, id) == engine) {
      EngineRegistry::remove(*map, id);
      taken.push_back(engine);
    }
  }
  if (between && *between) (*between)();

  // Stop them in order, each under its process lock. A poisoned process lock skips the flush
  // (the record behind it may be half-changed) but still kills the child.
  for (const auto& engine : taken) {
    auto process = engine->process_lock.lock();
    if (!process.was_poisoned() && engine->discussion) {
      auto flushed = flush_pending_close(*engine->discussion, engine->owner_token, *engine->stream_gate);
      if (!flushed) first.keep(std::move(flushed.error()));
    }
    engine->kill(*process);
  }
  if (ended) return base::fail(std::move(*ended));
  return first.answer();
}

}  // namespace

base::Result<void> teardown_document_discussions(DiscussState& state, uint64_t session) {
  return teardown(state, session, nullptr);
}

namespace testing {
base::Result<void> teardown_document_discussions_with_pause(DiscussState& state, uint64_t session,
                                                            const std::function<void()>& between) {
  return teardown(state, session, &between);
}
}  // namespace testing

}  // namespace scrivlane::engines
