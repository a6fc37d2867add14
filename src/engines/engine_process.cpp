/*
 * Carries the working parts of an engine record: moving and closing its input descriptor, filling
 * the record, stopping its child and drawing owner tokens. An input descriptor has one owner at a
 * time, and -1 marks an object that owns none. Stopping works on the value behind the process
 * lock, which the caller already holds.
 */
#include "engines/engine_process.h"

#include <unistd.h>

#include <atomic>
#include <utility>

#include "engines/discussion_runtime.h"

namespace scrivlane::engines {

EngineInput& EngineInput::operator=(EngineInput&& other) noexcept {
  // Moving an object onto itself would otherwise close the descriptor it is meant to keep.
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void EngineInput::close() {
  // The field becomes -1 before the system call, so a second close() or the destructor finds
  // nothing to close.
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

EngineProcess::EngineProcess(std::shared_ptr<LiveDiscussion> live, uint64_t owner_token_,
                             std::optional<V2OriginWire> owner_pane_, std::optional<platform::ChildProcess> child,
                             std::shared_ptr<WatchState> watch_state_)
    : process_lock(std::in_place, EngineChild{EngineInput(), std::nullopt, std::move(child)}),
      discussion(std::move(live)),
      owner_token(owner_token_),
      owner_pane(std::move(owner_pane_)),
      event_owner(std::make_shared<EventOwner>(owner_pane)),
      watch_state(watch_state_ ? std::move(watch_state_) : std::make_shared<WatchState>()) {}

void EngineProcess::kill(EngineChild& locked) {
  // Counted before the child is looked at, so stopping an engine without a child also raises the
  // count.
  if (discussion) discussion_runtime(discussion->path)->stop_count.fetch_add(1, std::memory_order_acq_rel);
  if (!locked.child) return;
  platform::ChildProcess& child = *locked.child;
  // kill() and wait() do nothing again once the child was reaped: the stored status answers.
  child.kill();
  child.close_stdin();
  (void)child.wait();
}

uint64_t next_owner_token() {
  static std::atomic<uint64_t> counter{1};
  return counter.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace scrivlane::engines
