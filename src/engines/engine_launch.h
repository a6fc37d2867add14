// Starting the engine of one open discussion: the Claude command-line agent, the Codex app
// server or the API child, registered under a fresh owner token with its threads running.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "engines/engine_host.h"
#include "engines/event_owner.h"
#include "engines/live_discussion.h"
#include "engines/watch_state.h"

namespace scrivlane::engines {

// Starts the engine of `live`, chosen by the record's engine id ("codex-v1": the Codex app server;
// "anthropic-api-v1", "openai-compatible-v1": the API child; any other id: the Claude agent), in
// the folder of the discussion file (made when missing), with `system_prompt`; a resumed session
// continues `resume_session_id` (the Claude agent's "--resume"; Codex replays the archive in its
// instructions instead). `origin` is the pane that receives the engine's events. When
// `expected_stop_epoch` is given and the application began stopping every engine since it was
// read, the launch fails. On success the engine is registered under the discussion id, its stream
// binding is recorded under the answered owner token, a detached close request now belongs to it,
// and its watchdog and turn runner run. Every failure (see the error texts of the engine layer)
// leaves nothing registered and no child running. Called with no lock held; blocks for the probes,
// the spawn and, for Codex, the handshake.
base::Result<uint64_t> launch_engine(const EngineHost& app, const std::shared_ptr<LiveDiscussion>& live,
                                     std::string_view system_prompt, std::optional<std::string> resume_session_id,
                                     std::optional<V2OriginWire> origin, std::optional<uint64_t> expected_stop_epoch);

// The program started as the API child: "/proc/self/exe" (the running image, even when an update
// replaced its file) unless a test set another. Tests only: replaces it; answers the previous one.
std::string set_api_engine_program_for_testing(std::string program);

// Tests only: the clock of the silence watch of engines launched from now on (none: the monotonic
// clock); the clock must outlive them. Answers the previous one.
const WaitClock* set_launch_wait_clock_for_testing(const WaitClock* clock);

}  // namespace scrivlane::engines
