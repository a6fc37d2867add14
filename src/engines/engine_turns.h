// Sending the writer's turns to a running engine.
#pragma once

#include <string_view>

#include "base/error.h"
#include "base/json_reader.h"
#include "engines/discuss_state.h"
#include "engines/engine_process.h"

namespace scrivlane::engines {

// The stream-json writer turn the command-line agent and the API child read:
// {"message":{"content":[{"text":T,"type":"text"}],"role":"user"},"type":"user"}.
base::Json user_turn_line(std::string_view text);

// Writes the turn to `engine`, whose process lock the caller holds (`locked` is its value): the
// writer-turn line on the input, or for a Codex engine a "turn/start" request whose id is taken
// (and the counter raised) before the write, so that a failed write still uses up its id. A
// failed write is "rv:discussion-engine-stopped" with the system's text and leaves the silence
// clock alone; otherwise the turn is in flight and the clock starts again from now.
base::Result<void> send_user_turn(EngineProcess& engine, EngineChild& locked, std::string_view text);

// The turn to the engine registered for `discussion_id`: found under the registry lock ("discussion
// registry poisoned"; none: "rv:discussion-engine-stopped"), which is released before the engine's
// process lock ("discussion process lock poisoned") is taken for send_user_turn.
base::Result<void> send_turn_to_registered_engine(DiscussState& state, std::string_view discussion_id,
                                                  std::string_view text);

}  // namespace scrivlane::engines
