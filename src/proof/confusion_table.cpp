/*
 * Turns confusion text into an indexed table and scans segments of editor text against it.
 * Building runs one way: lines become entries, built-in and user entries merge into one list, and
 * only then are the index, the bitmap and the per-entry vectors derived, each tied to positions in
 * that list. Matching decodes a segment character by character, asks the table for candidates, and
 * lets a per-call ExceptionSpans veto a candidate that an exception spans. The scan writes nothing
 * to the table, so calls can share one.
 */
#include "proof/confusion_table.h"

#include <string.h>

#include <algorithm>
#include <cstdlib>
#include <unordered_set>

#include "base/utf.h"
#include "platform/durable_file.h"
#include "proof/utf8_scan.h"

namespace scrivlane::proof {

namespace {

constexpr std::string_view kUserFile = ".config/scrivlane/confusions.txt";

// Expects a nonempty text; the merge passes wrong forms, which parsing never leaves empty.
char32_t first_character(std::string_view text) {
  size_t len = 0;
  return next_scalar(text, 0, len);
}

// The start offsets of the occurrences of `needle` in `text`, left to right, without overlap.
std::vector<size_t> find_occurrences(std::string_view text, std::string_view needle) {
  std::vector<size_t> out;
  size_t pos = 0;
  // An empty needle would keep `pos` in place forever, so callers pass nonempty ones; the parser
  // drops empty exceptions.
  while (pos + needle.size() <= text.size()) {
    const void* hit = memmem(text.data() + pos, text.size() - pos, needle.data(), needle.size());
    if (hit == nullptr) break;
    const size_t at = static_cast<size_t>(static_cast<const char*>(hit) - text.data());
    out.push_back(at);
    // Resuming at the end of the hit is what rules out overlap: `aba` in `ababa` gives only 0,
    // since two bytes remain after 3.
    pos = at + needle.size();
  }
  return out;
}

// True when some proper prefix of `text` is also its suffix, so that two occurrences can overlap.
bool can_overlap(std::string_view text) {
  for (size_t len = 1; len < text.size(); ++len) {
    // Compares bytes, yet in valid UTF-8 a shared prefix and suffix is made of whole characters:
    // 甲乙甲 has one of 3 bytes, 叫做为 has none.
    if (text.substr(0, len) == text.substr(text.size() - len)) return true;
  }
  return false;
}

// Whether the exceptions of an entry span a match in one segment. The occurrences of an
// exception that can overlap itself are found once per segment, when its entry first matches.
class ExceptionSpans {
 public:
  // Holds a reference and a view, so the table and the text must outlive this object.
  ExceptionSpans(const ConfusionTable& table, std::string_view text) : table_(table), text_(text) {}

  // True when an occurrence of one of the exceptions of entry `position` starts at or before
  // `at` and ends at or after `at` plus the length of the entry's wrong form.
  bool cover(uint32_t position, size_t at) {
    const ConfusionEntry& entry = table_.entries[position];
    const size_t match_end = at + entry.wrong.size();
    for (size_t i = 0; i < entry.exceptions.size(); ++i) {
      const std::string& exception = entry.exceptions[i];
      if (exception.size() < entry.wrong.size()) continue;
      if (!table_.exception_overlaps[position][i]) {
        // Every occurrence counts: one spanning the match starts within the exception's length
        // before it.
        const size_t earliest = match_end >= exception.size() ? match_end - exception.size() : 0;
        for (size_t start = earliest; start <= at; ++start) {
          if (text_.substr(start, exception.size()) == exception) return true;
        }
        continue;
      }
      const std::vector<size_t>& starts = occurrences(position, i);
      // Occurrences of one text do not overlap, so the last one starting at or before `at` is
      // the one that reaches farthest.
      auto after = std::upper_bound(starts.begin(), starts.end(), at);
      if (after == starts.begin()) continue;
      // With 甲乙甲 found at 0 in 甲乙甲乙甲, the 乙 at byte 3 ends at 6, within 0 + 9, and is covered; the
      // one at byte 9 ends at 12 and is not.
      if (*std::prev(after) + exception.size() >= match_end) return true;
    }
    return false;
  }

 private:
  const std::vector<size_t>& occurrences(uint32_t position, size_t exception) {
    // The entry takes the high 32 bits and the exception number the low ones, so entry 3,
    // exception 1 becomes 0x300000001.
    const uint64_t key = uint64_t{position} << 32 | exception;
    auto it = found_.find(key);
    if (it == found_.end()) {
      // An empty result is stored too, so an exception absent from the segment is also searched
      // for just once.
      it = found_.emplace(key, find_occurrences(text_, table_.entries[position].exceptions[exception])).first;
    }
    return it->second;
  }

  const ConfusionTable& table_;
  std::string_view text_;
  std::unordered_map<uint64_t, std::vector<size_t>> found_;
};

}  // namespace

std::optional<ConfusionEntry> parse_confusion_line(std::string_view line) {
  // Trimming first costs a closing ` #` or ` !` its second blank, so it stays in the right form;
  // `做为 => ` loses its arrow the same way and is skipped.
  std::string_view head = base::trim_white_space(line);
  if (head.empty() || head.front() == '#') return std::nullopt;
  ConfusionEntry entry;
  // Exceptions come off before the reason, and the reason before the arrow is sought, so a " => "
  // inside either is never taken for the line's own.
  if (size_t bang = head.find(" ! "); bang != std::string_view::npos) {
    std::string_view list = head.substr(bang + 3);
    head = head.substr(0, bang);
    while (true) {
      const size_t bar = list.find('|');
      std::string_view piece = base::trim_white_space(list.substr(0, bar));
      if (!piece.empty()) entry.exceptions.emplace_back(piece);
      if (bar == std::string_view::npos) break;
      list = list.substr(bar + 1);
    }
  }
  if (size_t hash = head.find(" # "); hash != std::string_view::npos) {
    std::string_view reason = base::trim_white_space(head.substr(hash + 3));
    if (!reason.empty()) entry.reason = std::string(reason);
    // Cut even when the reason is blank, so `做为 => 作为 #   ! 叫做为` has the right form 作为.
    head = head.substr(0, hash);
  }
  const size_t arrow = head.find(" => ");
  if (arrow == std::string_view::npos) return std::nullopt;
  std::string_view wrong = base::trim_white_space(head.substr(0, arrow));
  std::string_view right = base::trim_white_space(head.substr(arrow + 4));
  if (wrong.empty() || right.empty()) return std::nullopt;
  entry.wrong = std::string(wrong);
  entry.right = std::string(right);
  return entry;
}

std::vector<ConfusionEntry> parse_confusion_text(std::string_view text) {
  std::vector<ConfusionEntry> out;
  while (true) {
    const size_t feed = text.find('\n');
    // Without a further feed the whole rest is taken, so the last line needs none.
    if (auto entry = parse_confusion_line(text.substr(0, feed))) out.push_back(std::move(*entry));
    if (feed == std::string_view::npos) break;
    text = text.substr(feed + 1);
  }
  return out;
}

std::optional<std::string> user_confusion_path() {
  const char* home = std::getenv("HOME");
  if (home == nullptr) return std::nullopt;
  std::string path(home);
  if (!path.empty() && path.back() != '/') path += '/';
  path += kUserFile;
  return path;
}

ConfusionTable merge_confusion_table(std::string_view builtin, std::optional<std::string_view> user) {
  ConfusionTable table;
  std::vector<ConfusionEntry> user_entries;
  if (user) user_entries = parse_confusion_text(*user);
  // Holds views into `user_entries`, so its last lookup must come before those entries are moved
  // out below.
  std::unordered_set<std::string_view> replaced;
  for (const ConfusionEntry& entry : user_entries) replaced.insert(entry.wrong);
  for (ConfusionEntry& entry : parse_confusion_text(builtin)) {
    if (!replaced.contains(entry.wrong)) table.entries.push_back(std::move(entry));
  }
  for (ConfusionEntry& entry : user_entries) table.entries.push_back(std::move(entry));

  table.first_characters.assign(0x10000 / 64, 0);
  // The entry list must be final here: the index stores positions, and the vectors grow in step
  // with it.
  for (uint32_t i = 0; i < table.entries.size(); ++i) {
    const ConfusionEntry& entry = table.entries[i];
    const char32_t first = first_character(entry.wrong);
    table.index[first].push_back(i);
    // For 登, U+767B, this sets bit 59 of word 473. Characters from 0x10000 up have no bit and go
    // straight to the index.
    if (first < 0x10000) table.first_characters[first >> 6] |= uint64_t{1} << (first & 63);
    table.keys.push_back("zh:" + entry.wrong);
    table.wrong_units.push_back(static_cast<uint32_t>(base::utf16_len(entry.wrong)));
    std::vector<bool>& overlaps = table.exception_overlaps.emplace_back();
    for (const std::string& exception : entry.exceptions) overlaps.push_back(can_overlap(exception));
  }
  for (auto& [first, positions] : table.index) {
    // Stability matters when the user file repeats a wrong form: the earlier line is tried first,
    // the later only if an exception sets the earlier aside.
    std::stable_sort(positions.begin(), positions.end(), [&table](uint32_t a, uint32_t b) {
      return table.entries[a].wrong.size() > table.entries[b].wrong.size();
    });
  }
  return table;
}

ConfusionTable build_confusion_table() {
  std::optional<std::string> user;
  if (std::optional<std::string> path = user_confusion_path()) {
    if (auto text = platform::read_file(*path); text && base::is_valid_utf8(*text)) user = std::move(*text);
  }
  return merge_confusion_table(builtin_confusion_text(), user);
}

void match_confusions(const ConfusionTable& table, std::string_view text, uint32_t from, const IgnoreSet& ignore,
                      std::vector<ProofFinding>& findings) {
  ExceptionSpans exceptions(table, text);
  size_t end = 0;      // byte position at which the last accepted match ended
  uint32_t units = 0;  // UTF-16 offset of `pos`
  for (size_t pos = 0; pos < text.size();) {
    size_t len = 0;
    const char32_t c = next_scalar(text, pos, len);
    // Characters inside an accepted match are still decoded, because `units` must count them; only
    // the lookup is skipped.
    if (pos >= end) {
      if (const std::vector<uint32_t>* candidates = table.entries_starting_with(c)) {
        for (const uint32_t position : *candidates) {
          const ConfusionEntry& entry = table.entries[position];
          if (text.substr(pos, entry.wrong.size()) != entry.wrong) continue;
          if (!entry.exceptions.empty() && exceptions.cover(position, pos)) continue;
          end = pos + entry.wrong.size();
          const std::string& key = table.keys[position];
          if (ignore.empty() || !ignore.contains(std::string_view(key))) {
            ProofFinding& f = findings.emplace_back();
            f.from = from + units;
            f.to = f.from + table.wrong_units[position];
            f.text = entry.wrong;
            f.kind = ProofKind::Zh;
            f.suggestions.push_back(entry.right);
            f.note = entry.reason;
            f.key = key;
          }
          // Leaves the candidates even when the match is ignored, so no shorter form is reported
          // in its place.
          break;
        }
      }
    }
    units += c >= 0x10000 ? 2 : 1;
    pos += len;
  }
}

}  // namespace scrivlane::proof
