// Snapshots the page did not ask for, delivered until it acknowledges them.
//
// Changes that reach the document without a command of the page (text the dictation bridge puts
// into the inbox, orphaned injects flushed after a transition) are queued here: the snapshot
// becomes pending, is sent at once as "v2-document-snapshot-changed", and the thread
// "document-snapshot-delivery" sends it again after 50 ms, doubling the pause up to 2 s, until
// the page acknowledges it or its session is no longer the open document's, when it is dropped
// silently.
//
// Locks: the delivery lock (with its condition variable), DocState and the event sequence lock.
// The queue and the delivery thread never hold two of them at once; the acknowledgement holds
// DocState while it takes the delivery lock, so DocState comes before the delivery lock. A
// poisoned delivery lock is used regardless: its fields are replaced whole.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>

#include "base/os_error.h"
#include "base/poison_mutex.h"
#include "ipc/event_emitter.h"
#include "ipc/event_frame.h"
#include "store/doc_state.h"
#include "store/snapshot.h"

namespace scrivlane::store {

inline constexpr std::string_view kSnapshotChangedEvent = "v2-document-snapshot-changed";
inline constexpr std::string_view kSnapshotDeliveryThread = "document-snapshot-delivery";

struct SnapshotDeliverySlot {
  std::shared_ptr<const DocumentSnapshot> pending;
  bool thread_started = false;
};

// The managed state, created empty. `cv` wakes the delivery thread when a snapshot is queued.
class DocumentSnapshotDeliveryState : public base::PoisonMutex<SnapshotDeliverySlot> {
 public:
  std::condition_variable cv;

  // The pending snapshot, if any (takes the delivery lock).
  std::shared_ptr<const DocumentSnapshot> pending();
};

// Writes the frame {"eventSeq":seq,"scope":{"kind":"document","session":epoch},"payload":snapshot}
// and sends it as "v2-document-snapshot-changed". Needs: the caller holds the sequence lock and
// drew `seq`.
base::Result<void> emit_document_snapshot(ipc::EventEmitter& emitter, uint64_t seq, const DocumentSnapshot& snapshot);

// Makes `snapshot` pending unless the pending one is newer (an older snapshot never replaces a
// newer one), then sends it once (even when it did not become pending) when its epoch is a valid
// session and the event sequence is not exhausted, and wakes the delivery thread. Emit failures
// are ignored. Needs: the caller holds neither DocState nor the delivery lock.
void queue_document_snapshot(DocumentSnapshotDeliveryState& state, ipc::EventEmitter& emitter,
                             std::shared_ptr<const DocumentSnapshot> snapshot);

// The acknowledgement rule: clears the pending snapshot when it is not newer than
// (session, revision), that is epoch < session, or epoch == session and rev <= revision. True when
// it cleared one. Needs: the caller holds DocState and found the open record's session equal to
// `session`.
bool clear_acknowledged_snapshot(DocumentSnapshotDeliveryState& state, DocumentSession session, uint64_t revision);

// How the delivery loop pauses and when it ends. The defaults are the production ones: real
// sleeps and no end.
struct SnapshotDeliveryOptions {
  std::function<void(std::chrono::milliseconds)> sleep;  // default: std::this_thread::sleep_for
  std::stop_token stop;                                  // tests end the loop through it
};

// The body of the delivery thread: waits for a pending snapshot, pauses, and sends it again while
// the open (or transitioning) record has its session, with a new eventSeq each time; drops it
// once that session is gone. The pause starts at 50 ms, doubles after every pass up to 2 s, and
// returns to 50 ms when it finds nothing pending or drops a snapshot. A poisoned DocState makes
// it skip that pass (and lengthen the pause). Returns only when `options.stop` is requested.
void run_snapshot_delivery(DocumentSnapshotDeliveryState& state, DocState& doc_state, ipc::EventEmitter& emitter,
                           SnapshotDeliveryOptions options = {});

// Starts the detached thread "document-snapshot-delivery" running run_snapshot_delivery, unless
// it was started before for this state. True when this call started it; the system's refusal
// when the thread cannot be started (the state stays unstarted). The thread keeps the three
// objects alive.
base::OsResult<bool> start_snapshot_delivery(std::shared_ptr<DocumentSnapshotDeliveryState> state,
                                             std::shared_ptr<DocState> doc_state,
                                             std::shared_ptr<ipc::EventEmitter> emitter);

}  // namespace scrivlane::store
