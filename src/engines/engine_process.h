// One running engine of a discussion, shared by the engine registry, its turn runner and
// everyone who stops it, and the one way its child is stopped.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/poison_mutex.h"
#include "engines/event_owner.h"
#include "engines/live_discussion.h"
#include "engines/stream_gate.h"
#include "engines/watch_state.h"
#include "platform/child_process.h"

namespace scrivlane::engines {

// The write end of an engine's standard input pipe, through which its writer turns reach it;
// closed when the record that holds it goes away. Move-only.
class EngineInput {
 public:
  EngineInput() = default;
  explicit EngineInput(int fd) : fd_(fd) {}
  EngineInput(EngineInput&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  EngineInput& operator=(EngineInput&& other) noexcept;
  ~EngineInput() { close(); }

  // The descriptor, -1 when there is none.
  int fd() const { return fd_; }
  void close();

 private:
  int fd_ = -1;
};

// What a Codex engine's writer turns are sent with: its thread, the effort given at start (empty
// for none) and the id of the next "turn/start" request, which only grows.
struct CodexTurnWriter {
  std::string thread_id;
  std::string effort;
  uint64_t next_request_id = 3;
};

// The part of an engine that changes, behind its process lock.
struct EngineChild {
  // The input channel: the standard input of the command-line agent, the API child or the Codex
  // app server, taken from the child by the launch; empty for an engine fed otherwise.
  EngineInput input;
  // Present for a Codex engine, whose turns are "turn/start" requests on `input`.
  std::optional<CodexTurnWriter> codex;
  // The engine's child process with the handles of its pipes the launch did not take; none for
  // an engine that runs no child of its own.
  std::optional<platform::ChildProcess> child;
};

struct EngineProcess {
  // An engine of `live` of generation `owner_token`, launched by the pane `owner_pane` (none
  // when no pane asked), running `child`. Its event owner starts as the launching pane.
  explicit EngineProcess(std::shared_ptr<LiveDiscussion> live, uint64_t owner_token = 0,
                         std::optional<V2OriginWire> owner_pane = std::nullopt,
                         std::optional<platform::ChildProcess> child = std::nullopt,
                         std::shared_ptr<WatchState> watch_state = nullptr);

  // The process lock ("discussion process lock poisoned"): after the discussion's engine lock and
  // before its stream gate; the registry lock may be taken inside it, never around it.
  base::PoisonMutex<EngineChild> process_lock;
  // The discussion the engine runs for; fixed at launch.
  const std::shared_ptr<LiveDiscussion> discussion;
  // The engine's generation: pending closes and stream bindings are matched by it.
  const uint64_t owner_token;
  // The pane that launched the engine; the engine belongs to that pane's document session.
  // Changed only under the process lock (a resume hands the engine to another pane).
  std::optional<V2OriginWire> owner_pane;
  const std::shared_ptr<StreamGate> stream_gate = std::make_shared<StreamGate>();
  const std::shared_ptr<EventOwner> event_owner;
  // The engine's silence clock; a fresh one on the process's monotonic clock unless given.
  const std::shared_ptr<WatchState> watch_state;

  // Whether the engine was launched by a pane of document session `session`.
  bool is_of_session(uint64_t session) const { return owner_pane && owner_pane->session == session; }

  // Stops the child: raises the stop count of the discussion's runtime, sends SIGKILL unless the
  // child was already reaped (a failed signal is ignored), closes the child's standard input
  // when this record still holds it, then, unless it was reaped before, waits for it (retried when
  // interrupted; another failure ends silently) and keeps its status, so that a later kill sends
  // and waits for nothing. `locked` is the value of this engine's process lock, which the caller
  // holds. Never fails.
  void kill(EngineChild& locked);
};

// The owner token of a new launch: one process-wide counter, incremented atomically, whose first
// value is 1.
uint64_t next_owner_token();

}  // namespace scrivlane::engines
