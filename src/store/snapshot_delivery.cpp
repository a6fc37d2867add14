/*
 * Sends document snapshots to the page and repeats the latest one until it is acknowledged or its
 * session ends. queue_document_snapshot fills the pending slot and sends once; the loop in
 * run_snapshot_delivery then pauses, reads the slot again and resends, while
 * clear_acknowledged_snapshot empties it. The slot is the only link between them, guarded by the
 * delivery lock, which is released before anything is sent.
 */
#include "store/snapshot_delivery.h"

#include <algorithm>
#include <optional>
#include <thread>

#include "base/named_thread.h"

namespace scrivlane::store {

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kFirstWait = 50ms;
constexpr std::chrono::milliseconds kLongestWait = 2000ms;

// Draws a value and sends `snapshot` under it, unless the sequence is exhausted. Failures of the
// emitter are dropped: the snapshot stays pending and is sent again.
void send_snapshot(ipc::EventEmitter& emitter, const DocumentSnapshot& snapshot) {
  // Held until the emit has returned, so that frames go out in the order of their numbers.
  ipc::EventSequenceLock lock;
  std::optional<uint64_t> seq = lock.draw();
  if (!seq) return;
  (void)emit_document_snapshot(emitter, *seq, snapshot);
}

}  // namespace

// The returned pointer shares ownership, so the snapshot outlives a later reset of the slot.
std::shared_ptr<const DocumentSnapshot> DocumentSnapshotDeliveryState::pending() { return lock()->pending; }

base::Result<void> emit_document_snapshot(ipc::EventEmitter& emitter, uint64_t seq, const DocumentSnapshot& snapshot) {
  base::JsonWriter w;
  w.begin_object();
  ipc::write_event_seq_field(w, seq);
  ipc::write_event_scope_field(w, ipc::EventScope::document(snapshot.epoch));
  w.key("payload");
  snapshot.serialize(w);
  w.end_object();
  return emitter.emit(kSnapshotChangedEvent, w.take());
}

void queue_document_snapshot(DocumentSnapshotDeliveryState& state, ipc::EventEmitter& emitter,
                             std::shared_ptr<const DocumentSnapshot> snapshot) {
  if (!snapshot) return;
  {
    auto slot = state.lock();
    // Equal numbers replace as well, which matters once the counter repeats its last value:
    // newer_than is then false both ways.
    if (!slot->pending || !slot->pending->newer_than(*snapshot)) slot->pending = snapshot;
  }
  if (is_valid_session(snapshot->epoch)) send_snapshot(emitter, *snapshot);
  state.cv.notify_all();
}

bool clear_acknowledged_snapshot(DocumentSnapshotDeliveryState& state, DocumentSession session, uint64_t revision) {
  auto slot = state.lock();
  const auto& pending = slot->pending;
  if (!pending) return false;
  bool covered = pending->epoch < session || (pending->epoch == session && pending->rev <= revision);
  if (!covered) return false;
  slot->pending.reset();
  return true;
}

void run_snapshot_delivery(DocumentSnapshotDeliveryState& state, DocState& doc_state, ipc::EventEmitter& emitter,
                           SnapshotDeliveryOptions options) {
  auto sleep = options.sleep ? options.sleep
                             : std::function<void(std::chrono::milliseconds)>(
                                   [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); });
  std::stop_token stop = options.stop;
  // A stop request wakes the wait below.
  std::stop_callback wake(stop, [&state] {
    // Taking the lock first means the loop is either already waiting or has yet to test its
    // condition. Without it, a notification could fall between the test and the wait and be lost.
    auto slot = state.lock();
    state.cv.notify_all();
  });

  std::chrono::milliseconds wait = kFirstWait;
  while (!stop.stop_requested()) {
    {
      auto slot = state.lock();
      state.cv.wait(slot.native(), [&] { return slot->pending != nullptr || stop.stop_requested(); });
    }
    if (stop.stop_requested()) return;
    sleep(wait);
    if (stop.stop_requested()) return;

    // Read after the pause, so a snapshot queued meanwhile is the one sent.
    std::shared_ptr<const DocumentSnapshot> snapshot = state.pending();
    if (!snapshot) {  // acknowledged meanwhile
      wait = kFirstWait;
      continue;
    }

    std::optional<DocumentSession> open_session;
    bool skip = false;
    {
      auto slot = doc_state.lock();
      if (slot.was_poisoned()) {
        skip = true;
      } else {
        open_session = slot->session();
      }
    }
    if (!skip) {
      if (open_session && *open_session == snapshot->epoch) {
        if (is_valid_session(snapshot->epoch)) send_snapshot(emitter, *snapshot);
      } else {
        {
          auto slot = state.lock();
          // The slot was unlocked since it was read. Comparing epochs spares a snapshot of another
          // session queued in between, yet drops a later one of the same ended session.
          if (slot->pending && slot->pending->epoch == snapshot->epoch) slot->pending.reset();
        }
        wait = kFirstWait;
        continue;
      }
    }
    // Gives 50, 100, 200, 400, 800, 1600, then 2000 ms, since 3200 is capped.
    wait = std::min(wait * 2, kLongestWait);
  }
}

base::OsResult<bool> start_snapshot_delivery(std::shared_ptr<DocumentSnapshotDeliveryState> state,
                                             std::shared_ptr<DocState> doc_state,
                                             std::shared_ptr<ipc::EventEmitter> emitter) {
  // Held across the check and the start, so two callers cannot both start a thread. The flag is
  // set only after success, which lets a failed start be tried again.
  auto slot = state->lock();
  if (slot->thread_started) return false;
  auto thread = base::NamedThread::start(std::string(kSnapshotDeliveryThread), [state, doc_state, emitter] {
    run_snapshot_delivery(*state, *doc_state, *emitter);
  });
  if (!thread) return std::unexpected(std::move(thread.error()));
  thread->detach();
  slot->thread_started = true;
  return true;
}

}  // namespace scrivlane::store
