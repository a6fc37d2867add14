/*
 * Keeps guesses in a list ordered by use, with an index of views into the list's words. A caller
 * takes a generation from find, asks the checker without the lock, and hands the generation to
 * keep, which refuses it if a clear came in between.
 */
#include "proof/spell_guess_cache.h"

#include <utility>

#include "platform/spell_checker.h"

namespace scrivlane::proof {

namespace {

size_t entry_bytes(std::string_view word, const std::vector<std::string>& guesses) {
  // For example, "a" with the one guess "x" counts 2 bytes plus two string objects.
  size_t n = word.size() + sizeof(std::string);
  for (const std::string& g : guesses) n += g.size() + sizeof(std::string);
  return n;
}

}  // namespace

SpellGuessCache::SpellGuessCache(size_t most_words, size_t most_bytes)
    : most_words_(most_words), most_bytes_(most_bytes), checker_generation_(platform::spell_checker_generation()) {}

void SpellGuessCache::follow_checker() {
  const uint64_t now = platform::spell_checker_generation();
  if (now == checker_generation_) return;
  checker_generation_ = now;
  clear();
}

void SpellGuessCache::clear() {
  // The index goes first because its keys view words owned by the entries.
  index_.clear();
  entries_.clear();
  bytes_ = 0;
  ++generation_;
}

SpellGuessCache::Found SpellGuessCache::find(std::string_view word) {
  std::lock_guard lock(mu_);
  follow_checker();
  Found out;
  out.generation = generation_;
  auto hit = index_.find(word);
  if (hit == index_.end()) return out;
  // Splicing relinks the node without copying it, so the index's iterator and key stay valid.
  entries_.splice(entries_.begin(), entries_, hit->second);
  out.guesses = hit->second->guesses;
  return out;
}

void SpellGuessCache::keep(std::string_view word, std::vector<std::string> guesses, uint64_t generation) {
  if (word.size() > kMostKeptWordBytes) return;
  const size_t size = entry_bytes(word, guesses);
  if (size > most_bytes_ || most_words_ == 0) return;
  std::lock_guard lock(mu_);
  follow_checker();
  // Two checks may ask for the same word at once; the first list kept stays.
  if (generation != generation_ || index_.contains(word)) return;
  while (!entries_.empty() && (entries_.size() >= most_words_ || bytes_ + size > most_bytes_)) {
    Entry& last = entries_.back();
    bytes_ -= last.bytes;
    // Must precede pop_back, which frees the word this key views.
    index_.erase(std::string_view(last.word));
    entries_.pop_back();
  }
  entries_.push_front(Entry{std::string(word), std::move(guesses), size});
  bytes_ += size;
  // The key views the entry's own copy, since the caller's `word` may not outlive the call.
  index_.emplace(std::string_view(entries_.front().word), entries_.begin());
}

void SpellGuessCache::drop() {
  std::lock_guard lock(mu_);
  clear();
}

size_t SpellGuessCache::size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

size_t SpellGuessCache::bytes() const {
  std::lock_guard lock(mu_);
  return bytes_;
}

SpellGuessCache& spell_guess_cache() {
  static SpellGuessCache cache(kMostKeptWords, kMostKeptBytes);
  return cache;
}

void drop_kept_spell_guesses() { spell_guess_cache().drop(); }

}  // namespace scrivlane::proof
