// Finding the Claude command-line agent and the command line it is started with.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "engines/codex_cli.h"

namespace scrivlane::engines {

// The Claude cache (a CliPathCache of its own, beside the Codex one).
CliPathCache& claude_cli_cache();

// The Claude candidates, in order: "claude" on the search path, HOME + "/.local/bin/claude",
// HOME + "/.claude/local/claude" (HOME empty when unset or not UTF-8), "/usr/local/bin/claude",
// "/usr/bin/claude".
std::vector<std::string> find_claude_cli();

// What the Claude command line is made of, taken from the discussion record and the launch.
struct ClaudeCommand {
  std::string system_prompt;
  bool web = false;
  // The record's mode, model and effort, as stored.
  std::string mode;
  std::optional<std::string> model;
  std::optional<std::string> effort;
  std::optional<std::string> resume_session_id;
};

// The arguments after the program: the stream-json options, the system prompt, the web tools
// ("WebSearch,WebFetch" allowed) or none, the model (the record's, else "haiku" for the mode
// "chat" and "sonnet" for every other), "--effort" only for a non-empty effort and "--resume"
// with the session id last.
std::vector<std::string> claude_arguments(const ClaudeCommand& command);

// Whether `value` may stand as an option's value on the agent's command line: it does not begin
// with "-" (the agent would take it for an option) and holds no control character (U+0000 to
// U+001F, U+007F to U+009F). `value` is UTF-8.
bool is_safe_cli_value(std::string_view value);

// Refuses a command whose model, effort or session id is not a safe value (records travel with
// the document and may come from anywhere): "rv:discussion-spawn-failed" with " invalid model
// name", " invalid effort" or " invalid session id", checked in that order.
base::Result<void> check_claude_command(const ClaudeCommand& command);

}  // namespace scrivlane::engines
