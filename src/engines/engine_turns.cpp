/*
 * Turns the writer's text into one JSON message and writes it to an engine's input. The engine is
 * looked up in the registry, its process lock is taken, and the message form follows from whether
 * Codex data is present. The turn is noted as sent only after the write succeeded.
 */
#include "engines/engine_turns.h"

#include "engines/codex_connection.h"
#include "engines/json_line_writer.h"

namespace scrivlane::engines {

using base::Json;

Json user_turn_line(std::string_view text) {
  return Json{{"message", {{"content", Json::array({Json{{"text", text}, {"type", "text"}}})}, {"role", "user"}}},
              {"type", "user"}};
}

base::Result<void> send_user_turn(EngineProcess& engine, EngineChild& locked, std::string_view text) {
  Json line;
  if (locked.codex) {
    uint64_t id = locked.codex->next_request_id++;
    line = codex_turn_request(id, *locked.codex, text);
  } else {
    line = user_turn_line(text);
  }
  if (auto written = write_json_line(locked.input.fd(), line); !written) {
    return base::fail_rv("discussion-engine-stopped", written.error().text());
  }
  engine.watch_state->note_turn_sent();
  return {};
}

base::Result<void> send_turn_to_registered_engine(DiscussState& state, std::string_view discussion_id,
                                                  std::string_view text) {
  // There are two ways to fail here: the lookup itself may report an error, or it may succeed with
  // an empty pointer.
  auto engine = state.registry.get(discussion_id);
  if (!engine) return base::fail(std::move(engine.error()));
  if (!*engine) return base::fail_rv("discussion-engine-stopped");
  auto locked = (*engine)->process_lock.lock();
  if (locked.was_poisoned()) return base::fail("discussion process lock poisoned");
  return send_user_turn(**engine, *locked, text);
}

}  // namespace scrivlane::engines
