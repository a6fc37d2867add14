/*
 * Builds what a launch of the agent needs: the places to look for the program, the check of the
 * stored values and the argument list. claude_arguments copies the values in as they are, so
 * check_claude_command has to pass for the same command beforehand. The cache here is separate
 * from the Codex one but has the same type, so resolve_cli can work with either.
 */
#include "engines/claude_cli.h"

#include <cstdlib>

#include "base/utf.h"

namespace scrivlane::engines {

CliPathCache& claude_cli_cache() {
  // Created on the first call and shared by the whole process; the language makes this first
  // creation thread-safe.
  static CliPathCache cache;
  return cache;
}

std::vector<std::string> find_claude_cli() {
  const char* h = std::getenv("HOME");
  std::string home = h != nullptr && base::is_valid_utf8(h) ? h : "";
  return {"claude", home + "/.local/bin/claude", home + "/.claude/local/claude", "/usr/local/bin/claude",
          "/usr/bin/claude"};
}

std::vector<std::string> claude_arguments(const ClaudeCommand& command) {
  std::vector<std::string> args = {"-p",
                                   "--input-format",
                                   "stream-json",
                                   "--output-format",
                                   "stream-json",
                                   "--verbose",
                                   "--include-partial-messages",
                                   "--disable-slash-commands",
                                   "--strict-mcp-config",
                                   "--setting-sources",
                                   "",
                                   "--system-prompt",
                                   command.system_prompt};
  if (command.web) {
    args.insert(args.end(), {"--tools", "WebSearch,WebFetch", "--allowedTools", "WebSearch,WebFetch"});
  } else {
    args.insert(args.end(), {"--tools", ""});
  }
  args.push_back("--model");
  // The mode matters only when no model is stored.
  args.push_back(command.model ? *command.model : command.mode == "chat" ? "haiku" : "sonnet");
  if (command.effort && !command.effort->empty()) {
    args.push_back("--effort");
    args.push_back(*command.effort);
  }
  if (command.resume_session_id) {
    args.push_back("--resume");
    args.push_back(*command.resume_session_id);
  }
  return args;
}

bool is_safe_cli_value(std::string_view value) {
  if (value.starts_with('-')) return false;
  for (size_t i = 0; i < value.size(); ++i) {
    // Where char is signed, bytes from 0x80 up would be negative and fail the test below, refusing
    // all non-ASCII text.
    auto byte = static_cast<unsigned char>(value[i]);
    if (byte < 0x20 || byte == 0x7F) return false;
    // U+0080 to U+009F are the two bytes C2 80 to C2 9F.
    if (byte == 0xC2 && i + 1 < value.size()) {
      // For example, C2 85 (U+0085) is refused, while C2 A0 (U+00A0) passes.
      auto next = static_cast<unsigned char>(value[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return false;
    }
  }
  // An empty value passes as well.
  return true;
}

base::Result<void> check_claude_command(const ClaudeCommand& command) {
  if (command.model && !is_safe_cli_value(*command.model)) {
    return base::fail_rv("discussion-spawn-failed", "invalid model name");
  }
  // An empty effort needs no check because claude_arguments leaves the option out.
  if (command.effort && !command.effort->empty() && !is_safe_cli_value(*command.effort)) {
    return base::fail_rv("discussion-spawn-failed", "invalid effort");
  }
  if (command.resume_session_id && !is_safe_cli_value(*command.resume_session_id)) {
    return base::fail_rv("discussion-spawn-failed", "invalid session id");
  }
  return {};
}

}  // namespace scrivlane::engines
