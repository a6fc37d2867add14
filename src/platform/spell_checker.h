// The system spell checker for English: Hunspell with the en_US dictionary, words found by ICU.
//
// A text is opened once (one "segment string") and then asked two things, both in UTF-16 code
// units of the whole text: the next misspelled range at or after an offset, and the guesses for a
// range, in Hunspell's order of preference.
//
// Which ranges are words:
//   - the text is cut at every character of the scripts that ICU segments by dictionary (Han,
//     Hiragana, Katakana, Thai, Lao, Khmer, Myanmar); those characters belong to no word, so
//     Chinese text never reaches a dictionary segmenter or Hunspell;
//   - ICU's word rules run only over the runs between the cuts that hold a Latin letter; a
//     segment that the rules mark as a word (letters or numbers) is a word;
//   - two words joined by a single "-" between a letter and a letter form one range
//     ("co-op", "state-of-the-art");
//   - only ranges that hold a Latin letter are looked up; every other range is taken as
//     spelled right.
//
// Hunspell's dictionary is opened once, on the first text asked about, and words go to it in the
// dictionary's own encoding. Nothing is ever added to it. When the dictionary cannot be opened,
// one line goes to standard error and every text is taken as spelled right.
//
// Guesses are the slow part (tens of milliseconds a word), so they can be asked for many words in
// one call: the Hunspell checker spreads such a batch over a few Hunspell objects of the same
// dictionary, one thread each (kMostGuessHandles at most, and no more than the processors this
// process may run on). The extra objects (several MB each) are made on the first batch that can
// use them and kept with the checker. A word's guesses depend only on the word and the
// dictionary, so a batch answers exactly what the words asked one by one would.
//
// A checker and its texts are not safe for concurrent use: callers serialise every call (the
// proofreading pass holds its own process-wide lock from opening a text until its last call).
// The threads of a batch end their work before the batch call returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace scrivlane::platform {

// A range of a text in UTF-16 code units.
struct SpellRange {
  size_t location = 0;
  size_t length = 0;
  friend bool operator==(const SpellRange&, const SpellRange&) = default;
};

// One text opened for checking. Holds a view of the text, which must outlive it.
class SpellText {
 public:
  virtual ~SpellText() = default;
  // The first range starting at or after `start` that the checker takes for misspelled; a range
  // of length 0 when there is none.
  virtual SpellRange next_misspelled(size_t start) = 0;
  // The guesses for `range` of the text, best first; none when the checker offers no list.
  virtual std::optional<std::vector<std::string>> guesses(SpellRange range) = 0;
};

class SpellChecker {
 public:
  virtual ~SpellChecker() = default;
  // Opens `text` (UTF-16 code units; it must outlive the returned object and any call on it).
  virtual std::unique_ptr<SpellText> open_text(std::u16string_view text) = 0;
  // The guesses of each of `words` (UTF-16 code units), in the same order: for each, what
  // guesses() of a text holding that word alone answers for the whole text (none where the
  // checker offers no list). This form asks them one after another through open_text.
  virtual std::vector<std::optional<std::vector<std::string>>> guesses_of_words(
      std::span<const std::u16string_view> words);
  // How many ranges were looked up in the dictionary so far.
  virtual size_t words_looked_up() const { return 0; }
};

// The most Hunspell objects a batch of guesses is spread over.
inline constexpr size_t kMostGuessHandles = 4;

// The en_US dictionary that hunspell-en-us installs.
inline constexpr std::string_view kEnglishAffixPath = "/usr/share/hunspell/en_US.aff";
inline constexpr std::string_view kEnglishDictionaryPath = "/usr/share/hunspell/en_US.dic";

// A Hunspell checker of the dictionary `affix_path` and `dictionary_path`, opened on first use.
std::unique_ptr<SpellChecker> make_hunspell_checker(std::string affix_path, std::string dictionary_path);

// The process's checker: the one set for testing when there is one, else a Hunspell checker of
// the en_US dictionary, made on first use and kept for the life of the process.
SpellChecker& system_spell_checker();

// Makes `checker` (null: none) the process's checker until it is set again; answers the one it
// replaces. A test that sets it restores the previous one.
SpellChecker* set_spell_checker_for_testing(SpellChecker* checker);

// Raised each time the process's checker is set: what its answers were is no guide to what they
// will be once it changed (a kept guess list, for example).
uint64_t spell_checker_generation();

}  // namespace scrivlane::platform
