/*
 * Takes a new app server through its handshake to a ready discussion thread, and builds the
 * requests for threads and turns. The steps depend on each other: the answer to "config/read"
 * names the tool servers that "thread/start" must switch off, and the answer to that gives the
 * model and thread id. On success the input and the receiver move out of the client into the
 * returned connection, whose line source begins with an init line composed here.
 */
#include "engines/codex_connection.h"

#include <utility>

#include "engines/codex_client.h"
#include "engines/engine_output.h"
#include "engines/json_line_writer.h"

namespace scrivlane::engines {

using base::Json;

std::expected<std::vector<std::string>, std::string> codex_tool_servers(const Json& config_result) {
  std::vector<std::string> names;
  if (!config_result.is_object()) return names;
  auto config = config_result.find("config");
  if (config == config_result.end() || !config->is_object()) return names;
  auto servers = config->find("mcp_servers");
  if (servers == config->end() || servers->is_null()) return names;
  // Failing here, instead of returning no names, keeps a thread from starting with tool servers
  // that were never switched off.
  if (!servers->is_object()) return std::unexpected("Codex returned invalid MCP configuration");
  // The object's members come in ascending byte order of their names.
  for (const auto& [name, value] : servers->items()) names.push_back(name);
  return names;
}

Json codex_thread_start_request(const CodexThreadArgs& args, const std::vector<std::string>& tool_servers) {
  // The dotted names are flat keys of one object, not nested objects.
  Json config = {
      {"web_search", args.web ? "live" : "disabled"},
      {"features.shell_tool", false},
      {"features.unified_exec", false},
      {"features.apply_patch_freeform", false},
      {"features.apps", false},
      {"features.plugins", false},
      {"features.code_mode", false},
      {"features.code_mode_host", false},
      {"features.hooks", false},
      {"features.browser_use", false},
      {"features.computer_use", false},
      {"features.image_generation", false},
      {"features.skill_search", false},
      {"features.skip_host_skill_discovery", true},
      {"features.multi_agent", false},
      {"project_doc_max_bytes", 0},
  };
  // A server named "a" gives the key "mcp_servers.a.enabled".
  for (const std::string& name : tool_servers) config["mcp_servers." + name + ".enabled"] = false;
  Json params = {
      {"approvalPolicy", "never"},
      {"baseInstructions", args.base_instructions},
      {"config", std::move(config)},
      {"cwd", args.cwd},
      {"developerInstructions", kCodexDeveloperInstructions},
      {"ephemeral", true},
      {"model", args.model.empty() ? Json(nullptr) : Json(args.model)},
      {"sandbox", "read-only"},
  };
  // codex_start_thread waits for this same id, so the two must change together.
  return Json{{"id", 2}, {"method", "thread/start"}, {"params", std::move(params)}};
}

// The writer's next_request_id is neither used nor advanced here; the id is the caller's to
// choose. It must be 3 or more, or the line translation will not recognise an error answer to it.
Json codex_turn_request(uint64_t id, const CodexTurnWriter& writer, std::string_view text) {
  Json params = {{"input", Json::array({Json{{"text", text}, {"type", "text"}}})}, {"threadId", writer.thread_id}};
  if (!writer.effort.empty()) params["effort"] = writer.effort;
  return Json{{"id", id}, {"method", "turn/start"}, {"params", std::move(params)}};
}

std::expected<CodexConnection, std::string> codex_start_thread(platform::ChildProcess& child,
                                                               const CodexThreadArgs& args) {
  // The client owns the pipe ends from here on, so every early return below closes the child's
  // input.
  auto client = CodexClient::start(child);
  if (!client) return std::unexpected(std::move(client.error()));

  Json config_read = {{"id", 1}, {"method", "config/read"}, {"params", {{"cwd", args.cwd}, {"includeLayers", false}}}};
  if (auto written = write_json_line(client->stdin_fd(), config_read); !written) {
    return std::unexpected(written.error().text());
  }
  auto config = client->wait_response(1);
  if (!config) return std::unexpected(std::move(config.error()));
  auto servers = codex_tool_servers(*config);
  if (!servers) return std::unexpected(std::move(servers.error()));

  if (auto written = write_json_line(client->stdin_fd(), codex_thread_start_request(args, *servers)); !written) {
    return std::unexpected(written.error().text());
  }
  auto started = client->wait_response(2);
  if (!started) return std::unexpected(std::move(started.error()));
  // Both point into `started` and stay null when its result has another shape, so the checks below
  // cover missing members as well as wrong types.
  const Json* model = nullptr;
  const Json* thread_id = nullptr;
  if (started->is_object()) {
    if (auto m = started->find("model"); m != started->end()) model = &*m;
    if (auto t = started->find("thread"); t != started->end() && t->is_object()) {
      if (auto id = t->find("id"); id != t->end()) thread_id = &*id;
    }
  }
  if (model == nullptr || !model->is_string() || model->get_ref<const std::string&>().empty()) {
    return std::unexpected("Codex returned no resolved model");
  }
  // Unlike the model, an empty thread id is accepted.
  if (thread_id == nullptr || !thread_id->is_string()) return std::unexpected("Codex returned no thread id");
  std::string thread = thread_id->get<std::string>();

  // The model is the one the server answered with, since args.model may be empty.
  std::string init = compact_json(
      Json{{"model", model->get<std::string>()}, {"session_id", thread}, {"subtype", "init"}, {"type", "system"}});
  CodexConnection connection;
  // The handshake used ids 0 to 2, so turns count from 3. `thread` is copied here and moved only
  // in the last use below.
  connection.writer = CodexTurnWriter{thread, args.effort, 3};
  connection.input = EngineInput(client->take_input());
  connection.lines = std::make_unique<CodexLines>(std::move(init), client->take_receiver(), std::move(thread));
  return connection;
}

}  // namespace scrivlane::engines
