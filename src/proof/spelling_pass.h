// The English spelling pass of a proofreading check: one segment handed to the system spell
// checker (platform/spell_checker.h), its flagged words filtered, guesses asked, "spell" findings
// appended.
//
// For one segment, under SpellCheckerLock from before the checker is fetched until after its last
// call: the text is made a UTF-16 string once; from start 0, while start is below its length n,
// the checker gives the next misspelled range {location, length} at or after start (none when
// its length is 0 or its location is not below n); the word is the units from location to the
// smaller of location + length and n, decoded to UTF-8 with an unpaired surrogate as U+FFFD;
// start moves to the larger of the word's end and start + 1, so every step advances. A word is
// passed over, in this order, when it is empty, when some character is neither Alphabetic (ICU's
// Unicode property) nor the apostrophe U+0027, when every character is Uppercase, when a
// character after the first is Uppercase, or when the ignore set holds its key "spell:" + word.
// Otherwise it makes the finding {from + location, from + word end, word, "spell", guesses,
// null, key}, where guesses are the word's guesses (at most the first 5, in the checker's order;
// bounded per request, see RequestGuesses).
//
// The guesses are given in a second step, once every segment of the request was checked
// (give_spelling_guesses): the words still to be asked go to the checker in one batch, which it
// may spread over several threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "proof/proof_finding.h"
#include "proof/spell_guess_cache.h"

namespace scrivlane::proof {

// The one process-wide mutex that every use of the spell checker holds. It is taken with no other
// lock held.
struct SpellCheckerLock {
  std::mutex mutex;
  static SpellCheckerLock& instance();
};

// How many distinct words of one request are given guesses.
inline constexpr size_t kMostGuessedWords = 200;

// The guesses of one request, by word: each distinct word the pass reports is given its list once.
// The first kMostGuessedWords distinct words, in the order the check meets them (segments in
// request order, each from its start), get the checker's guesses, taken from `kept` when it holds
// the word and kept there once asked; every later word gets an empty list, as a word the checker
// has no guess for. So one request asks the checker at most kMostGuessedWords times, and its
// answer does not depend on what earlier requests kept.
struct RequestGuesses {
  explicit RequestGuesses(SpellGuessCache* kept_across = nullptr) : kept(kept_across) {}
  SpellGuessCache* kept;  // none: nothing kept across requests
  // Every distinct word reported so far; a word in `asking` has an empty list until its guesses
  // are given.
  std::unordered_map<std::string, std::vector<std::string>, TextHash, std::equal_to<>> guesses;
  size_t guessed_words = 0;  // distinct words given guesses, at most kMostGuessedWords
  size_t checker_calls = 0;  // guess lists asked of the checker

  // A word whose guesses the checker is still to be asked, with the generation of `kept` when it
  // was looked up there (a drop since then keeps the list from being kept).
  struct Asking {
    std::string word;
    std::u16string units;
    uint64_t generation = 0;
  };
  std::vector<Asking> asking;   // in the order met
  std::vector<size_t> waiting;  // findings (indices) whose suggestions are still to be given
};

// Appends the spelling findings of one non-empty segment `text` at `from` (UTF-16 units of the
// editor text), their suggestions left empty and noted in `guesses` for give_spelling_guesses.
// The caller ensures that `from` plus the UTF-16 length of `text` does not exceed 4294967295, and
// only appends to `findings` (never reorders it) until the guesses are given. Reports no errors.
void check_spelling(std::string_view text, uint32_t from, const IgnoreSet& ignore, std::vector<ProofFinding>& findings,
                    RequestGuesses& guesses);

// Gives every spelling finding appended since the last call its word's guesses: the words not
// yet known are asked of the checker in one batch (under SpellCheckerLock) and kept in
// `guesses.kept`. `findings` is the vector that check_spelling appended to.
void give_spelling_guesses(std::vector<ProofFinding>& findings, RequestGuesses& guesses);

// True when the spelling pass passes `word` over whatever its key (the character filters above).
bool spelling_passes_over(std::string_view word);

}  // namespace scrivlane::proof
