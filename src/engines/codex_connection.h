// Starting one discussion's thread on a Codex app server, and the connection its engine keeps.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_reader.h"
#include "engines/codex_lines.h"
#include "engines/engine_process.h"
#include "platform/child_process.h"

namespace scrivlane::engines {

// The fixed instructions every discussion thread is started with (273 bytes).
inline constexpr std::string_view kCodexDeveloperInstructions =
    "You are inside Scrivlane, a writing discussion. Do not run commands, read local files, modify files, or "
    "call external integrations. Use only the supplied document context and, when web search is available to "
    "you, the web. The writer alone distills text into their document.";

struct CodexThreadArgs {
  // The folder the app server runs in, sent as it is.
  std::string cwd;
  // Empty for the app server's own choice.
  std::string model;
  bool web = false;
  std::string base_instructions;
  // Empty for none; sent with every turn otherwise.
  std::string effort;
};

// A Codex engine after its handshake: the writer members go to the engine's record, the line
// source (the init line first) to its turn runner.
struct CodexConnection {
  CodexTurnWriter writer;
  // The app server's standard input.
  EngineInput input;
  std::unique_ptr<CodexLines> lines;
};

// The tool-server names of a "config/read" result: the keys, in ascending order, of
// "config"."mcp_servers" when that is an object; none when the result, "config" or the member is
// missing, of another type or null. Any other "mcp_servers" value: "Codex returned invalid MCP
// configuration".
std::expected<std::vector<std::string>, std::string> codex_tool_servers(const base::Json& config_result);

// The "thread/start" request (id 2): never ask, read-only, ephemeral, every tool and feature off
// but web search when `args.web`, each tool server disabled, the model null when empty.
base::Json codex_thread_start_request(const CodexThreadArgs& args, const std::vector<std::string>& tool_servers);

// The "turn/start" request `id` for the thread of `writer` with `text`; "effort" only when the
// writer's effort is not empty.
base::Json codex_turn_request(uint64_t id, const CodexTurnWriter& writer, std::string_view text);

// The handshake on a freshly spawned app server, whose pipes it takes: the client's start
// ("initialize", "initialized"), "config/read" (id 1) for the tool servers, "thread/start" (id 2),
// whose result must give a non-empty "model" text ("Codex returned no resolved model") and a
// "thread"."id" text ("Codex returned no thread id"). The first failure's text is the answer (a
// write failure's is the system's); the client is then dropped, and the child is left to the
// caller to stop.
std::expected<CodexConnection, std::string> codex_start_thread(platform::ChildProcess& child,
                                                               const CodexThreadArgs& args);

}  // namespace scrivlane::engines
