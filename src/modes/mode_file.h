// Discussion mode files: one Markdown file per custom mode in the modes folder, named by the
// mode's name with the extension "md".
//
// A mode file is UTF-8 text: an optional byte-order mark, an optional front matter (a first line
// "---", "key: value" setting lines, a closing line that begins with "---"), then the
// instructions given to the AI. The settings are "description" (any text), "web" ("true"/"yes",
// "false"/"no") and "slot" ("chat" or "research"); lines that are blank or begin with "#" are
// comments, and a key given twice keeps its last value.
//
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace scrivlane::modes {

inline constexpr size_t kMaxInstructionChars = 20000;
inline constexpr size_t kMaxModeNameChars = 80;

struct DiscussionMode {
  std::string instructions;  // 1 to 20,000 characters, trimmed
  std::string description;   // empty when not set
  bool web = false;
  std::string slot = "research";  // "chat" or "research"

  friend bool operator==(const DiscussionMode&, const DiscussionMode&) = default;
};

// Parses the text of a mode file (already checked to be UTF-8). The faults, as plain texts:
// "the frontmatter has no closing ---", "not a key: value line: {line}", "web must be true or
// false, not {value}", "slot must be chat or research, not {value}", "unknown key {key}",
// "the mode has no instructions", "the instructions are longer than 20000 characters". The first
// faulty setting line ends the parse.
base::Result<DiscussionMode> parse_mode_file(std::string_view text);

// True when `name` (a file stem, valid UTF-8) can name a mode: 1 to 80 characters, not beginning
// with ".", no white space at either end, and none of "/", ":", "\", U+FEFF or a control
// character (U+0000 to U+001F, U+007F to U+009F).
bool is_valid_mode_name(std::string_view name);

}  // namespace scrivlane::modes
