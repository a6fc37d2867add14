/*
 * Loads a custom mode by trying the exact file name, then the same name with its extension in
 * another letter case, and parsing the text found. Read, encoding and parse failures all pass
 * through mode_failure, which puts the mode's name in front of the reason.
 */
#include "discussions/commands/custom_mode.h"

#include <cerrno>
#include <string>
#include <vector>

#include "base/path.h"
#include "base/utf.h"
#include "modes/modes_folder.h"
#include "platform/durable_file.h"

namespace scrivlane::discussions::commands {

namespace {

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Only A to Z are folded, independent of locale; other bytes must match exactly.
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The entry of `folder` named `name`, "." and "md" in any letter case, first in listing order.
std::optional<std::string> entry_in_other_case(std::string_view folder, std::string_view name) {
  // A folder that cannot be listed counts as no match, so the caller reports its original
  // missing-file error.
  auto entries = modes::read_mode_dir_entries(folder);
  if (!entries) return std::nullopt;
  // Sorting fixes the choice when "plan.MD" and "plan.Md" both exist.
  modes::sort_mode_entries(*entries);
  for (const std::string& path : *entries) {
    const std::string_view file = base::path_file_name(path).value_or("");
    // The length test comes first and keeps the index in range: "plan" needs 7 characters with the
    // dot at index 4. The name itself is matched with its case.
    if (file.size() == name.size() + 3 && file.starts_with(name) && file[name.size()] == '.' &&
        equal_ignoring_ascii_case(file.substr(name.size() + 1), "md")) {
      return path;
    }
  }
  return std::nullopt;
}

base::Error mode_failure(std::string_view name, std::string_view reason) {
  return base::Error("rv:discussion-spawn-failed mode " + std::string(name) + ": " + std::string(reason));
}

}  // namespace

base::Result<modes::DiscussionMode> read_custom_mode(std::string_view name) {
  auto folder = modes::modes_dir();
  if (!folder) return std::unexpected(std::move(folder.error()));
  std::string path = *folder + "/" + std::string(name) + ".md";
  auto text = platform::read_file(path);
  // Only a missing file starts the search; an unreadable "{name}.md" is reported, not replaced by
  // another file.
  if (!text && text.error().code == ENOENT) {
    if (auto other = entry_in_other_case(*folder, name)) {
      path = std::move(*other);
      // This result replaces the first one, so a failure here is reported with its own reason.
      text = platform::read_file(path);
    }
  }
  if (!text) return std::unexpected(mode_failure(name, text.error().text()));
  if (!base::is_valid_utf8(*text)) return std::unexpected(mode_failure(name, "the file is not UTF-8 text"));
  auto mode = modes::parse_mode_file(*text);
  if (!mode) return std::unexpected(mode_failure(name, mode.error().text()));
  return mode;
}

}  // namespace scrivlane::discussions::commands
