/*
 * Turns one UTF-8 segment into UTF-16, collects the words the system checker flags, and fills in
 * their suggestions in a later step. check_spelling appends findings with empty suggestions, while
 * RequestGuesses carries the word lists and finding indices across segments. give_spelling_guesses
 * must run after those calls and on the same vector, because it reaches the findings by index.
 * Both steps take the same process-wide mutex around their use of the checker.
 */
#include "proof/spelling_pass.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/utf.h"
#include "platform/spell_checker.h"
#include "proof/utf8_scan.h"

namespace scrivlane::proof {

namespace {

constexpr size_t kMostGuesses = 5;

std::u16string to_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    size_t len = 0;
    const char32_t cp = next_scalar(text, pos, len);
    pos += len;
    // Scalars above U+FFFF need a surrogate pair. U+1F600 leaves 0xF600 after the subtraction,
    // whose upper bits give 0xD83D and whose lower ten bits give 0xDE00.
    if (cp >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string from_utf16(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    char32_t cp = units[i];
    // The bound on i + 1 comes before the read of the next unit, so a high surrogate at the very
    // end falls through to the U+FFFD branch.
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp < 0xE000) {
      cp = 0xFFFD;
    }
    base::append_utf8(out, cp);
  }
  return out;
}

bool is_alphabetic(char32_t cp) {
  // Setting bit 0x20 folds ASCII capitals onto small letters without admitting the neighbours: '@'
  // becomes 0x60, just below 'a', and '[' becomes 0x7B, just above 'z'.
  if (cp < 0x80) return (cp | 0x20) >= 'a' && (cp | 0x20) <= 'z';
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC) != 0;
}

bool is_uppercase(char32_t cp) {
  if (cp < 0x80) return cp >= 'A' && cp <= 'Z';
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_UPPERCASE) != 0;
}

// A distinct word within the bound: its kept guesses, or a place among the words to ask.
void note_guesses(const std::string& word, std::u16string_view units, RequestGuesses& guesses) {
  SpellGuessCache::Found found;
  if (guesses.kept != nullptr) {
    found = guesses.kept->find(word);
    if (found.guesses) {
      guesses.guesses.emplace(word, std::move(*found.guesses));
      return;
    }
  }
  // The empty entry is needed even though the word is still to be asked: it stops a repeat from
  // being queued again, and give_spelling_guesses dereferences its lookup without a check.
  guesses.guesses.emplace(word, std::vector<std::string>{});
  guesses.asking.push_back(RequestGuesses::Asking{word, std::u16string(units), found.generation});
}

}  // namespace

SpellCheckerLock& SpellCheckerLock::instance() {
  static SpellCheckerLock lock;
  return lock;
}

bool spelling_passes_over(std::string_view word) {
  if (word.empty()) return true;
  bool all_upper = true;
  bool upper_after_first = false;
  bool first = true;
  for (size_t pos = 0; pos < word.size();) {
    size_t len = 0;
    const char32_t cp = base::decode_utf8(word, pos, len);
    pos += len;
    if (cp != U'\'' && !is_alphabetic(cp)) return true;
    const bool upper = is_uppercase(cp);
    all_upper = all_upper && upper;
    if (!first && upper) upper_after_first = true;
    first = false;
  }
  // An apostrophe is not uppercase, so it clears all_upper. "DON'T" is therefore passed over
  // through upper_after_first, "I" through all_upper, and "Teh" through neither.
  return all_upper || upper_after_first;
}

void check_spelling(std::string_view text, uint32_t from, const IgnoreSet& ignore, std::vector<ProofFinding>& findings,
                    RequestGuesses& guesses) {
  const std::u16string units = to_utf16(text);
  const size_t n = units.size();
  // Declared before segment, so the segment is destroyed while the mutex is still held.
  std::lock_guard lock(SpellCheckerLock::instance().mutex);
  platform::SpellChecker& checker = platform::system_spell_checker();
  std::unique_ptr<platform::SpellText> segment = checker.open_text(units);
  size_t start = 0;
  while (start < n) {
    const platform::SpellRange range = segment->next_misspelled(start);
    if (range.length == 0 || range.location >= n) break;
    // Comparing with n - location avoids overflow in location + length, and the break above keeps
    // the subtraction from wrapping. With n = 7 and range {4, 10}, 10 exceeds 3, so the word ends
    // at 7.
    const size_t word_end = range.length > n - range.location ? n : range.location + range.length;
    std::string word = from_utf16(std::u16string_view(units).substr(range.location, word_end - range.location));
    start = std::max(word_end, start + 1);
    if (spelling_passes_over(word)) continue;
    std::string key = "spell:" + word;
    if (!ignore.empty() && ignore.contains(std::string_view(key))) continue;
    if (!guesses.guesses.contains(std::string_view(word))) {
      if (guesses.guessed_words < kMostGuessedWords) {
        // Counted before the cache is consulted, so a kept word uses up a place just as an asked
        // one does.
        ++guesses.guessed_words;
        note_guesses(word, std::u16string_view(units).substr(range.location, word_end - range.location), guesses);
      } else {
        guesses.guesses.emplace(word, std::vector<std::string>{});
      }
    }
    // Taken before the append, so it is the new finding's index. An index stays valid when the
    // vector reallocates, which a pointer would not.
    guesses.waiting.push_back(findings.size());
    ProofFinding& f = findings.emplace_back();
    f.from = from + static_cast<uint32_t>(range.location);
    f.to = from + static_cast<uint32_t>(word_end);
    f.text = std::move(word);
    f.kind = ProofKind::Spell;
    f.key = std::move(key);
  }
}

void give_spelling_guesses(std::vector<ProofFinding>& findings, RequestGuesses& guesses) {
  if (!guesses.asking.empty()) {
    std::vector<std::u16string_view> words;
    words.reserve(guesses.asking.size());
    for (const RequestGuesses::Asking& a : guesses.asking) words.push_back(a.units);
    std::vector<std::optional<std::vector<std::string>>> lists;
    {
      std::lock_guard lock(SpellCheckerLock::instance().mutex);
      lists = platform::system_spell_checker().guesses_of_words(words);
    }
    guesses.checker_calls += words.size();
    for (size_t i = 0; i < guesses.asking.size(); ++i) {
      RequestGuesses::Asking& a = guesses.asking[i];
      std::vector<std::string> list;
      // A missing list, or a batch answer shorter than the question, leaves the word with no
      // guesses.
      if (i < lists.size() && lists[i]) list = std::move(*lists[i]);
      if (list.size() > kMostGuesses) list.resize(kMostGuesses);
      // Runs after the cut to five, so the cache gets the shortened list, and before the move on
      // the next line empties it.
      if (guesses.kept != nullptr) guesses.kept->keep(a.word, list, a.generation);
      guesses.guesses.find(std::string_view(a.word))->second = std::move(list);
    }
    guesses.asking.clear();
  }
  for (size_t index : guesses.waiting) {
    ProofFinding& f = findings[index];
    // Copied, not moved, since several findings can share one word.
    f.suggestions = guesses.guesses.find(std::string_view(f.text))->second;
  }
  guesses.waiting.clear();
}

}  // namespace scrivlane::proof
