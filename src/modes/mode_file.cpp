/*
 * Parses a mode file into a DiscussionMode and checks mode names. parse_mode_file drops the
 * byte-order mark, splits the front matter from the body and feeds the setting lines in turn to
 * apply_setting, which writes into the mode being built; the trimmed body becomes the
 * instructions. The first fault ends the parse, so a half-filled mode is never returned.
 */
#include "modes/mode_file.h"

#include <fmt/format.h>

#include "base/utf.h"

namespace scrivlane::modes {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Strips quotes of both kinds from each end without pairing them, so 'chat" gives chat and a lone
// quote gives empty text.
std::string_view trim_quotes(std::string_view value) {
  while (!value.empty() && (value.front() == '"' || value.front() == '\'')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '"' || value.back() == '\'')) value.remove_suffix(1);
  return value;
}

bool is_control(char32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }

// Applies one setting line; the fault text when the line is refused.
base::Result<void> apply_setting(std::string_view raw_line, DiscussionMode& mode) {
  if (raw_line.ends_with('\r')) raw_line.remove_suffix(1);
  const std::string_view line = base::trim_white_space(raw_line);
  if (line.empty() || line.front() == '#') return {};
  // The first colon splits the line, so a value may hold more of them: "description: a: b" gives
  // "a: b".
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return base::fail(fmt::format("not a key: value line: {}", line));
  const std::string_view key = base::trim_white_space(line.substr(0, colon));
  const std::string_view value = trim_quotes(base::trim_white_space(line.substr(colon + 1)));
  if (key == "description") {
    mode.description = std::string(value);
  } else if (key == "web") {
    if (value == "true" || value == "yes") {
      mode.web = true;
    } else if (value == "false" || value == "no") {
      mode.web = false;
    } else {
      return base::fail(fmt::format("web must be true or false, not {}", value));
    }
  } else if (key == "slot") {
    if (value != "chat" && value != "research") {
      return base::fail(fmt::format("slot must be chat or research, not {}", value));
    }
    mode.slot = std::string(value);
  } else {
    return base::fail(fmt::format("unknown key {}", key));
  }
  return {};
}

}  // namespace

base::Result<DiscussionMode> parse_mode_file(std::string_view text) {
  if (text.size() >= 3 && text.starts_with(kByteOrderMark)) text.remove_prefix(3);
  DiscussionMode mode;
  std::string_view body = text;
  std::string_view rest;
  bool has_front_matter = false;
  if (text.starts_with("---\n")) {
    rest = text.substr(4);
    has_front_matter = true;
  } else if (text.starts_with("---\r\n")) {
    rest = text.substr(5);
    has_front_matter = true;
  }
  if (has_front_matter) {
    // The closing line: the first "---" at the start of a line of the rest.
    size_t close = 0;  // offset in `rest` of the closing hyphens
    // A closing line right at the start of the rest has no line break before it, so the search for
    // "\n---" would miss it. close then stays 0 and the settings are empty.
    if (!rest.starts_with("---")) {
      const size_t found = rest.find("\n---");
      if (found == std::string_view::npos) return base::fail("the frontmatter has no closing ---");
      close = found + 1;
    }
    // For "web: no\n---\nGo." found is 7 and close is 8, so the settings are the 7 bytes before
    // the break. The search from 11 finds the end of the closing line, skipping anything after its
    // hyphens, and the body is "Go.".
    std::string_view settings = close == 0 ? std::string_view() : rest.substr(0, close - 1);
    const size_t body_start = rest.find('\n', close + 3);
    body = body_start == std::string_view::npos ? std::string_view() : rest.substr(body_start + 1);
    while (!settings.empty()) {
      const size_t end = settings.find('\n');
      auto applied = apply_setting(settings.substr(0, end), mode);
      if (!applied) return std::unexpected(std::move(applied.error()));
      // Must come before remove_prefix: npos + 1 wraps to 0, nothing would be removed and the loop
      // would not end.
      if (end == std::string_view::npos) break;
      settings.remove_prefix(end + 1);
    }
  }
  const std::string_view instructions = base::trim_white_space(body);
  if (instructions.empty()) return base::fail("the mode has no instructions");
  if (base::scalar_count(instructions) > kMaxInstructionChars) {
    return base::fail(fmt::format("the instructions are longer than {} characters", kMaxInstructionChars));
  }
  mode.instructions = std::string(instructions);
  return mode;
}

bool is_valid_mode_name(std::string_view name) {
  if (name.empty()) return false;
  if (base::scalar_count(name) > kMaxModeNameChars) return false;
  if (name.front() == '.') return false;
  if (base::trim_white_space(name).size() != name.size()) return false;
  // Steps by whole code points, so a two-byte control character such as U+0085 is seen as one.
  for (size_t pos = 0; pos < name.size();) {
    size_t len = 0;
    const char32_t cp = base::decode_utf8(name, pos, len);
    if (cp == U'/' || cp == U':' || cp == U'\\' || cp == 0xFEFF || is_control(cp)) return false;
    pos += len;
  }
  return true;
}

}  // namespace scrivlane::modes
