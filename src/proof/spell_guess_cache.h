// The spelling guesses kept across proofreading checks, by word.
//
// Asking the checker for guesses is the slow part of a check (tens of milliseconds a word), and
// the page sends the same paragraphs again after every pause of the writer, so the guesses of a
// word are kept once asked. The checker's answer for a word depends only on the word and the
// dictionary, so a kept list is the list the checker would give again.
//
// Bounded: at most `most_words` words and `most_bytes` bytes of words and guesses together; past
// either, the words used least recently are dropped. A word longer than kMostKeptWordBytes is
// never kept.
//
// Dropped whole when the dictionary changes (the process's checker was replaced, seen through
// platform::spell_checker_generation on every use) and when a document's ignore list changes
// (drop). A list asked before a drop is never kept after it: `find` answers a generation, and
// `keep` keeps only when no drop came in between.
//
// Thread-safe: one mutex guards everything; it is held only for a lookup or an insertion, never
// while the checker is asked, and it may be taken under SpellCheckerLock (never the reverse).
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "proof/proof_finding.h"

namespace scrivlane::proof {

inline constexpr size_t kMostKeptWords = 8192;
inline constexpr size_t kMostKeptBytes = 4 * 1024 * 1024;
inline constexpr size_t kMostKeptWordBytes = 256;

class SpellGuessCache {
 public:
  SpellGuessCache(size_t most_words, size_t most_bytes);
  SpellGuessCache(const SpellGuessCache&) = delete;
  SpellGuessCache& operator=(const SpellGuessCache&) = delete;

  struct Found {
    std::optional<std::vector<std::string>> guesses;  // none: not kept
    uint64_t generation = 0;                          // hand back to keep
  };

  // The kept guesses of `word` (it becomes the most recently used), and the generation to keep
  // a list asked now under.
  Found find(std::string_view word);
  // Keeps `guesses` for `word`, unless the cache was dropped since `generation` was answered.
  void keep(std::string_view word, std::vector<std::string> guesses, uint64_t generation);
  // Forgets every word.
  void drop();

  size_t size() const;
  size_t bytes() const;

 private:
  struct Entry {
    std::string word;
    std::vector<std::string> guesses;
    size_t bytes = 0;
  };
  // Drops everything when the process's checker changed since the last use. mu_ held.
  void follow_checker();
  void clear();  // mu_ held; raises the generation

  const size_t most_words_;
  const size_t most_bytes_;
  mutable std::mutex mu_;
  uint64_t generation_ = 0;          // raised by every drop
  uint64_t checker_generation_ = 0;  // platform::spell_checker_generation when last used
  size_t bytes_ = 0;
  // Most recently used first; the index's keys are views of the entries' words.
  std::list<Entry> entries_;
  std::unordered_map<std::string_view, std::list<Entry>::iterator> index_;
};

// The process's cache (kMostKeptWords, kMostKeptBytes).
SpellGuessCache& spell_guess_cache();

// Forgets the guesses kept by the process: the ignore list of a document changed.
void drop_kept_spell_guesses();

}  // namespace scrivlane::proof
