// The Chinese confusion table: misspellings that are wrong wherever they appear (the wrong
// forms), each with its right form, an optional reason shown in the proof panel, and optional
// exceptions (longer strings that legitimately contain the wrong form).
//
// Text format, the built-in text and the user file alike, line by line (lines split at each line
// feed, each trimmed of Unicode White_Space at both ends, so also of a carriage return, a
// no-break space and U+3000):
//   - an empty line, or one beginning with "#", is skipped;
//   - the line is cut at its first " ! ": what follows is the exception list, split at every
//     "|", each piece trimmed, empty pieces dropped;
//   - the rest is cut at its first " # ": what follows, trimmed, is the reason (none when empty);
//   - the rest is cut at its first " => ": the trimmed part before is the wrong form, the trimmed
//     part after the right form; a line without " => ", or with an empty form, is skipped.
// The separators need their blanks; bad lines are skipped without a word.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "proof/proof_finding.h"

namespace scrivlane::proof {

struct ConfusionEntry {
  std::string wrong;                    // not empty
  std::string right;                    // not empty
  std::vector<std::string> exceptions;  // not empty texts, in the order written
  std::optional<std::string> reason;    // not empty when present

  friend bool operator==(const ConfusionEntry&, const ConfusionEntry&) = default;
};

// The entries and their index. Built once and never changed afterwards, so any number of checks
// may read one table at a time.
struct ConfusionTable {
  std::vector<ConfusionEntry> entries;
  // From the first character of a wrong form to the positions in `entries` of the entries whose
  // wrong form begins with it, longest wrong form (in UTF-8 bytes) first, entries of equal length
  // in the order of `entries`.
  std::unordered_map<char32_t, std::vector<uint32_t>> index;
  // Per entry: its ignore key ("zh:" and the wrong form) and the UTF-16 length of its wrong form.
  std::vector<std::string> keys;
  std::vector<uint32_t> wrong_units;
  // One bit per character of the Basic Multilingual Plane that begins some wrong form, so that a
  // character no wrong form begins with costs no index lookup.
  std::vector<uint64_t> first_characters;
  // Per entry and exception: whether two occurrences of the exception can overlap (some proper
  // prefix of it is also its suffix). Occurrences of any other text never overlap, so every one
  // of them counts, and whether one spans a match is seen at the match itself.
  std::vector<std::vector<bool>> exception_overlaps;

  // The index list of `first`, or null.
  const std::vector<uint32_t>* entries_starting_with(char32_t first) const {
    if (first < 0x10000 && (first_characters[first >> 6] >> (first & 63) & 1) == 0) return nullptr;
    auto it = index.find(first);
    return it == index.end() ? nullptr : &it->second;
  }
};

// The entry of one line, or none (see the format above).
std::optional<ConfusionEntry> parse_confusion_line(std::string_view line);
// The entries of every line of `text`, in the order of the lines.
std::vector<ConfusionEntry> parse_confusion_text(std::string_view text);

// The table carried in the program (246 lines, 217 entries), as text.
std::string_view builtin_confusion_text();

// HOME joined with ".config/scrivlane/confusions.txt"; none when HOME is not set.
std::optional<std::string> user_confusion_path();

// The table of `builtin` merged with `user` (none: no user entries): the built-in entries whose
// wrong form equals that of some user entry are dropped, the rest keep their order, and every
// user entry follows in the order of the file; then the index is built.
ConfusionTable merge_confusion_table(std::string_view builtin, std::optional<std::string_view> user);

// The built-in text merged with the user file, read whole now; a user file that is missing,
// unreadable or not UTF-8 adds nothing and is not reported.
ConfusionTable build_confusion_table();

// Appends the confusion findings of one segment `text` whose first character lies at `from`
// (UTF-16 units) of the editor text, by `table`. Walks the text once: at each character not
// inside an accepted match, tries the entries beginning with that character, longest first; an
// entry whose text matches is set aside when one of its exceptions occurs in the segment so that
// it spans the match, the occurrences of an exception being those found left to right without
// overlap from the segment's start. An exception that cannot overlap itself has all its
// occurrences counted, so the text around the match alone decides; the occurrences of one that
// can are found once per segment, the first time its entry matches. The first entry not set aside
// is accepted
// and the walk resumes at its end. An accepted match whose key is in `ignore` gives no finding
// but still covers its span. The caller ensures that `from` plus the UTF-16 length of `text`
// does not exceed 4294967295.
void match_confusions(const ConfusionTable& table, std::string_view text, uint32_t from, const IgnoreSet& ignore,
                      std::vector<ProofFinding>& findings);

}  // namespace scrivlane::proof
