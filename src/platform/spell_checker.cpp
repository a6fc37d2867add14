/*
 * Turns a UTF-16 text into a sorted list of word ranges and asks Hunspell about those that hold a
 * Latin letter. A checker owns the Hunspell object, the ICU word breaker and the optional encoding
 * converter; its texts borrow them by reference, so the checker must outlive its texts. Opening
 * happens once, on the first text or batch, and a failed opening leaves the checker answering with
 * empty results. Single lookups run on the caller's thread, while a batch encodes there, lets
 * several threads ask separate Hunspell objects, then decodes on the caller's thread again. The
 * checker handed out process-wide can be swapped through an atomic pointer at the end.
 */
#include "platform/spell_checker.h"

#include <sched.h>
#include <sys/stat.h>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/uscript.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <hunspell/hunspell.hxx>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/thread_pool.h"
#include "base/utf.h"

namespace scrivlane::platform {

namespace {

enum class CharClass : uint8_t { Cut, LatinLetter, Other };

// Whether `cp` is of a script that ICU segments by dictionary rather than by rules (the text is
// cut there), a Latin letter, or anything else.
CharClass classify(UChar32 cp) {
  // Setting bit 0x20 folds ASCII capitals onto small letters: 'A' (0x41) becomes 0x61, while '@'
  // becomes 0x60 and '[' becomes 0x7B, both just outside the range. This also spares ASCII text
  // the ICU lookups.
  if (cp < 0x80) return ((cp | 0x20) >= 'a' && (cp | 0x20) <= 'z') ? CharClass::LatinLetter : CharClass::Other;
  UErrorCode error = U_ZERO_ERROR;
  switch (uscript_getScript(cp, &error)) {
    case USCRIPT_HAN:
    case USCRIPT_HIRAGANA:
    case USCRIPT_KATAKANA:
    case USCRIPT_THAI:
    case USCRIPT_LAO:
    case USCRIPT_KHMER:
    case USCRIPT_MYANMAR:
      return CharClass::Cut;
    case USCRIPT_LATIN:
      return u_hasBinaryProperty(cp, UCHAR_ALPHABETIC) ? CharClass::LatinLetter : CharClass::Other;
    default:
      return CharClass::Other;
  }
}

// Unlike classify(), this accepts letters of any script; it decides only whether a hyphen joins
// its neighbours.
bool is_letter(UChar32 cp) {
  if (cp < 0x80) return ((cp | 0x20) >= 'a' && (cp | 0x20) <= 'z');
  return u_hasBinaryProperty(cp, UCHAR_ALPHABETIC) != 0;
}

// Letters and numbers; the rule status of spaces and punctuation is below UBRK_WORD_NONE_LIMIT.
bool is_word_status(int32_t status) { return status >= UBRK_WORD_NONE_LIMIT; }

// Compares names without case, hyphens, underscores or blanks, so "utf_8" and "UTF-8" both become
// "utf8" and match.
bool same_encoding_name(std::string_view a, std::string_view b) {
  auto squeeze = [](std::string_view s) {
    std::string out;
    for (char c : s) {
      if (c == '-' || c == '_' || c == ' ') continue;
      out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    }
    return out;
  };
  return squeeze(a) == squeeze(b);
}

// How many Hunspell objects a batch of guesses may use: kMostGuessHandles, or fewer when this
// process may run on fewer processors.
size_t guess_handles() {
  size_t processors = 0;
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  // The affinity call can fail, for instance when the kernel's mask is larger than cpu_set_t; the
  // count then stays 0 and the hardware count is used. That may be 0 as well, which the clamp
  // raises to 1.
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) processors = static_cast<size_t>(CPU_COUNT(&allowed));
  if (processors == 0) processors = std::thread::hardware_concurrency();
  return std::clamp<size_t>(processors, 1, kMostGuessHandles);
}

// The helper threads of one batch: waited for before anything they use goes away, whichever way
// the batch ends.
class BatchLanes {
 public:
  BatchLanes() = default;
  BatchLanes(const BatchLanes&) = delete;
  BatchLanes& operator=(const BatchLanes&) = delete;
  ~BatchLanes() { join(); }
  void add(base::BlockingTask<void> task) { tasks_.push_back(std::move(task)); }
  void reserve(size_t n) { tasks_.reserve(n); }
  // Clearing the list makes a second call harmless: the batch joins explicitly, and the destructor
  // joins again. Results are dropped here because a helper's unfinished words are recognised by
  // their unset `done` marks.
  void join() {
    for (base::BlockingTask<void>& task : tasks_) (void)task.wait();
    tasks_.clear();
  }

 private:
  std::vector<base::BlockingTask<void>> tasks_;
};

class HunspellChecker;

// A half-open range [location, end) in UTF-16 units of the whole text; `latin` decides whether it
// is ever looked up.
struct Word {
  size_t location = 0;
  size_t end = 0;
  bool latin = false;
};

class HunspellText final : public SpellText {
 public:
  HunspellText(HunspellChecker& checker, std::u16string_view text) : checker_(checker), text_(text) {}

  SpellRange next_misspelled(size_t start) override;
  std::optional<std::vector<std::string>> guesses(SpellRange range) override;

 private:
  void find_words();
  void find_words_in_run(size_t run_start, size_t run_end);
  bool holds_latin_letter(size_t from, size_t to) const;

  HunspellChecker& checker_;
  std::u16string_view text_;
  // Set even when the scan finds no words, so an empty list is not mistaken for a text still to be
  // scanned.
  bool found_ = false;
  // In ascending order without overlaps, which the binary search in next_misspelled() depends on.
  std::vector<Word> words_;
};

class HunspellChecker final : public SpellChecker {
 public:
  HunspellChecker(std::string affix_path, std::string dictionary_path)
      : affix_path_(std::move(affix_path)),
        dictionary_path_(std::move(dictionary_path)),
        most_handles_(guess_handles()) {}
  ~HunspellChecker() override {
    if (word_breaks_ != nullptr) ubrk_close(word_breaks_);
    if (converter_ != nullptr) ucnv_close(converter_);
  }

  std::unique_ptr<SpellText> open_text(std::u16string_view text) override {
    // A failed open() returns normally, so call_once counts it as done: it is not tried again, and
    // its message is not repeated for later texts.
    std::call_once(opened_, [this] { open(); });
    return std::make_unique<HunspellText>(*this, text);
  }

  size_t words_looked_up() const override { return looked_up_; }

  std::vector<std::optional<std::vector<std::string>>> guesses_of_words(
      std::span<const std::u16string_view> words) override;

  // open() sets hunspell_ last, so a non-null pointer also means that the word breaker, and the
  // converter if one is needed, are in place.
  bool ready() const { return hunspell_ != nullptr; }
  UBreakIterator* word_breaks() const { return word_breaks_; }

  // Whether Hunspell takes `units` for a word; a word that the dictionary's encoding cannot hold
  // counts as spelled right.
  bool spelled(std::u16string_view units) {
    // Counted before encoding, so a word the dictionary's encoding cannot hold is included.
    ++looked_up_;
    std::optional<std::string> word = to_dictionary(units);
    return !word || hunspell_->spell(*word);
  }

  // No value means that the word could not be encoded; an empty list means that Hunspell was asked
  // and gave no usable guess.
  std::optional<std::vector<std::string>> suggest(std::u16string_view units) {
    std::optional<std::string> word = to_dictionary(units);
    if (!word) return std::nullopt;
    return guesses_from_dictionary(hunspell_->suggest(*word));
  }

 private:
  void open() {
    // Both files are checked beforehand because Hunspell's constructor returns no error for a
    // missing one. The first bad path ends the opening, so two missing files still give one
    // message.
    for (const std::string& path : {affix_path_, dictionary_path_}) {
      struct stat info {};
      int error = 0;
      if (::stat(path.c_str(), &info) != 0) {
        error = errno;
      } else if (!S_ISREG(info.st_mode)) {
        // stat() succeeded on something such as a directory and left no errno to report, so one is
        // supplied for the message.
        error = EINVAL;
      }
      if (error != 0) {
        fmt::print(stderr, "spell checker: English spelling is off, the dictionary {} cannot be opened: {}\n", path,
                   std::strerror(error));
        return;
      }
    }
    UErrorCode error = U_ZERO_ERROR;
    // Opened without a text; find_words_in_run() attaches one run at a time.
    UBreakIterator* breaks = ubrk_open(UBRK_WORD, "en_US", nullptr, 0, &error);
    if (U_FAILURE(error)) {
      fmt::print(stderr, "spell checker: English spelling is off, word breaking is unavailable: {}\n",
                 u_errorName(error));
      return;
    }
    auto hunspell = std::make_unique<Hunspell>(affix_path_.c_str(), dictionary_path_.c_str());
    const std::string& encoding = hunspell->get_dict_encoding();
    if (!same_encoding_name(encoding, "UTF-8")) {
      converter_ = ucnv_open(encoding.c_str(), &error);
      if (U_FAILURE(error)) {
        converter_ = nullptr;
        ubrk_close(breaks);
        fmt::print(stderr, "spell checker: English spelling is off, the dictionary's encoding {} is unknown: {}\n",
                   encoding, u_errorName(error));
        return;
      }
      // ICU by default replaces characters it cannot convert. Stopping instead makes the
      // conversion fail, so to_dictionary() answers nothing; with a replacement, Hunspell would be
      // asked about a different word and could call it misspelled.
      ucnv_setFromUCallBack(converter_, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &error);
      ucnv_setToUCallBack(converter_, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &error);
    }
    word_breaks_ = breaks;
    hunspell_ = std::move(hunspell);
  }

  std::optional<std::string> to_dictionary(std::u16string_view units) const {
    if (converter_ == nullptr) {
      std::string out;
      out.reserve(units.size());
      for (size_t i = 0; i < units.size();) {
        UChar32 cp;
        U16_NEXT(units.data(), i, units.size(), cp);
        // An unpaired surrogate has no UTF-8 form, so it becomes U+FFFD; this branch therefore
        // always yields a string.
        if (U_IS_SURROGATE(cp)) cp = 0xFFFD;
        base::append_utf8(out, static_cast<char32_t>(cp));
      }
      return out;
    }
    UErrorCode error = U_ZERO_ERROR;
    // Four bytes per unit plus four, so "teh" gets 3 * 4 + 4 = 16 bytes, trimmed afterwards to the
    // length ICU reports. A result too long for the buffer fails just like an unconvertible
    // character.
    std::string out(units.size() * 4 + 4, '\0');
    int32_t length =
        ucnv_fromUChars(converter_, out.data(), static_cast<int32_t>(out.size()),
                        reinterpret_cast<const UChar*>(units.data()), static_cast<int32_t>(units.size()), &error);
    if (U_FAILURE(error)) return std::nullopt;
    out.resize(static_cast<size_t>(length));
    return out;
  }

  // Hunspell's guesses in UTF-8, leaving out any the converter cannot read.
  std::vector<std::string> guesses_from_dictionary(const std::vector<std::string>& guesses) const {
    std::vector<std::string> out;
    for (const std::string& guess : guesses) {
      if (std::optional<std::string> text = from_dictionary(guess)) out.push_back(std::move(*text));
    }
    return out;
  }

  // Makes Hunspell objects of the dictionary until `count` extra ones exist, and the pool their
  // threads come from. Made one after another on the calling thread: Hunspell sets up tables
  // shared by all its objects when one is made.
  void make_extra_handles(size_t count) {
    if (!pool_) pool_ = std::make_unique<base::ThreadPool>("spell-guesses", most_handles_ - 1);
    // Only the shortfall is made: after a batch that needed one extra object, a batch needing
    // three adds two.
    while (extra_.size() < count) {
      extra_.push_back(std::make_unique<Hunspell>(affix_path_.c_str(), dictionary_path_.c_str()));
    }
  }

  std::optional<std::string> from_dictionary(std::string_view bytes) const {
    if (converter_ == nullptr) return base::utf8_lossy(bytes);
    UErrorCode error = U_ZERO_ERROR;
    std::u16string units(bytes.size() * 2 + 2, u'\0');
    int32_t length =
        ucnv_toUChars(converter_, reinterpret_cast<UChar*>(units.data()), static_cast<int32_t>(units.size()),
                      bytes.data(), static_cast<int32_t>(bytes.size()), &error);
    if (U_FAILURE(error)) return std::nullopt;
    std::string out;
    for (int32_t i = 0; i < length;) {
      UChar32 cp;
      U16_NEXT(units.data(), i, length, cp);
      if (U_IS_SURROGATE(cp)) cp = 0xFFFD;
      base::append_utf8(out, static_cast<char32_t>(cp));
    }
    return out;
  }

  std::string affix_path_;
  std::string dictionary_path_;
  std::once_flag opened_;
  std::unique_ptr<Hunspell> hunspell_;
  UConverter* converter_ = nullptr;  // none: the dictionary is in UTF-8
  // Shared by all texts of this checker and pointed at a new run for each scan, so scans must not
  // overlap in time.
  UBreakIterator* word_breaks_ = nullptr;
  size_t looked_up_ = 0;
  // Between 1 and kMostGuessHandles, counting hunspell_ itself; extra_ therefore holds at most one
  // fewer.
  const size_t most_handles_;
  // Further objects of the same dictionary for batches of guesses, each used by one thread at a
  // time; the pool is declared after them, so its threads end first.
  std::vector<std::unique_ptr<Hunspell>> extra_;
  std::unique_ptr<base::ThreadPool> pool_;
};

// Lanes draw word indices from a shared counter and write each answer to that word's own slot, so
// the output keeps the input order whichever thread answers. Empty and unencodable words stay
// without a value.
std::vector<std::optional<std::vector<std::string>>> HunspellChecker::guesses_of_words(
    std::span<const std::u16string_view> words) {
  std::call_once(opened_, [this] { open(); });
  std::vector<std::optional<std::vector<std::string>>> out(words.size());
  if (!ready()) return out;
  // The converter serves this thread alone: words are encoded before the lanes start and the
  // guesses decoded after they end. The lanes only ask Hunspell.
  std::vector<std::optional<std::string>> asked(words.size());
  size_t count = 0;
  for (size_t i = 0; i < words.size(); ++i) {
    if (words[i].empty()) continue;  // no range to ask about, as in a text of its own
    asked[i] = to_dictionary(words[i]);
    if (asked[i]) ++count;
  }
  std::vector<std::vector<std::string>> found(words.size());
  // Bytes rather than vector<bool>, whose packed bits would make threads marking neighbouring
  // words write to the same memory.
  std::vector<char> done(words.size(), 0);
  // Relaxed order is enough, since the counter only has to hand out distinct indices; waiting for
  // the helpers is what makes their results visible.
  std::atomic<size_t> next{0};
  auto lane = [&](Hunspell& hunspell) {
    for (size_t i = next.fetch_add(1, std::memory_order_relaxed); i < words.size();
         i = next.fetch_add(1, std::memory_order_relaxed)) {
      if (!asked[i]) continue;
      found[i] = hunspell.suggest(*asked[i]);
      // Marked only after suggest() has returned, so a word whose call threw remains unmarked and
      // is asked again below.
      done[i] = 1;
    }
  };
  {
    // The calling thread is one of the lanes. With four handles and two askable words there are
    // two lanes, hence one helper; with none askable, lanes is 0 and the test below keeps `lanes -
    // 1` from wrapping around.
    const size_t lanes = std::min(most_handles_, count);
    // Declared after everything the lanes refer to, so it is destroyed first: if starting a later
    // helper throws, the earlier ones are still waited for before `found`, `next` and the rest
    // disappear.
    BatchLanes helpers;
    if (lanes > 1) {
      make_extra_handles(lanes - 1);
      helpers.reserve(lanes - 1);
      for (size_t k = 0; k + 1 < lanes; ++k) {
        helpers.add(pool_->spawn_blocking([&lane, hunspell = extra_[k].get()] { lane(*hunspell); }));
      }
    }
    std::exception_ptr failed;
    try {
      lane(*hunspell_);
    } catch (...) {
      // Kept until the helpers have finished. Unlike a helper's failure, one on the calling thread
      // ends the batch with the exception.
      failed = std::current_exception();
    }
    helpers.join();
    if (failed) std::rethrow_exception(failed);
  }
  for (size_t i = 0; i < words.size(); ++i) {
    if (!asked[i]) continue;
    // A word left by a helper that failed (it threw, or its thread could not start) is asked
    // here, as it would have been one by one.
    if (!done[i]) found[i] = hunspell_->suggest(*asked[i]);
    out[i] = guesses_from_dictionary(found[i]);
  }
  return out;
}

SpellRange HunspellText::next_misspelled(size_t start) {
  if (!checker_.ready()) return {};
  if (!found_) find_words();
  auto it =
      std::lower_bound(words_.begin(), words_.end(), start, [](const Word& w, size_t at) { return w.location < at; });
  for (; it != words_.end(); ++it) {
    if (!it->latin) continue;
    if (!checker_.spelled(text_.substr(it->location, it->end - it->location))) {
      return {it->location, it->end - it->location};
    }
  }
  return {};
}

std::optional<std::vector<std::string>> HunspellText::guesses(SpellRange range) {
  // Checking the location first keeps the subtraction below from wrapping. An overlong range is
  // cut at the end of the text: {3, 20} in a text of 10 units asks about 7. The range need not
  // match a word found by the scan.
  if (!checker_.ready() || range.location >= text_.size()) return std::nullopt;
  return checker_.suggest(text_.substr(range.location, std::min(range.length, text_.size() - range.location)));
}

void HunspellText::find_words() {
  found_ = true;
  const size_t n = text_.size();
  size_t run_start = 0;
  bool latin = false;
  for (size_t i = 0; i < n;) {
    const size_t at = i;
    UChar32 cp;
    U16_NEXT(text_.data(), i, n, cp);
    const CharClass kind = classify(cp);
    if (kind == CharClass::Cut) {
      // The run ends at `at`, before the cutting character, and the next begins at `i`, after it,
      // even if it takes two units. In "中文teh😀recieve写" the emoji does not cut, so the one run
      // passed on is [2, 14).
      if (latin) find_words_in_run(run_start, at);
      run_start = i;
      latin = false;
    } else if (kind == CharClass::LatinLetter) {
      latin = true;
    }
  }
  // The last run has no cutting character to end it.
  if (latin) find_words_in_run(run_start, n);
}

void HunspellText::find_words_in_run(size_t run_start, size_t run_end) {
  UBreakIterator* breaks = checker_.word_breaks();
  UErrorCode error = U_ZERO_ERROR;
  // ICU keeps a reference to these units rather than copying them, and its boundaries count from
  // the start of the run, which is why run_start is added below.
  ubrk_setText(breaks, reinterpret_cast<const UChar*>(text_.data() + run_start),
               static_cast<int32_t>(run_end - run_start), &error);
  if (U_FAILURE(error)) return;
  // A lone "-" between a word ending in a letter and a word starting with one joins them.
  bool hyphen_after_word = false;
  int32_t from = ubrk_first(breaks);
  for (int32_t to = ubrk_next(breaks); to != UBRK_DONE; from = to, to = ubrk_next(breaks)) {
    const size_t location = run_start + static_cast<size_t>(from);
    const size_t end = run_start + static_cast<size_t>(to);
    // The status describes the boundary just reached, so it belongs to the segment from `from` to
    // `to` and must be read before the iterator moves on.
    if (!is_word_status(ubrk_getRuleStatus(breaks))) {
      const bool lone_hyphen = end - location == 1 && text_[location] == u'-';
      // The hyphen must touch the last word. In "teh--based" the first one does, at 3, but the
      // second is at 4 while the word still ends at 3, which clears the flag and keeps the words
      // apart. A word from an earlier run cannot match, since a cutting character lies between.
      hyphen_after_word = lone_hyphen && !words_.empty() && words_.back().end == location;
      if (hyphen_after_word) {
        UChar32 before;
        size_t at = location;
        U16_PREV(text_.data(), 0, at, before);
        // A digit before the hyphen prevents joining, so "12-inch" stays two ranges. `at` is a
        // copy because U16_PREV moves its index.
        hyphen_after_word = is_letter(before);
      }
      continue;
    }
    bool joined = false;
    if (hyphen_after_word && words_.back().end + 1 == location) {
      UChar32 first;
      size_t at = location;
      U16_NEXT(text_.data(), at, text_.size(), first);
      if (is_letter(first)) {
        // Extending the stored word lets chains grow: "state-of-the-art" goes from [0, 5) to [0,
        // 8), [0, 12) and [0, 16), as each new hyphen again touches its end.
        words_.back().end = end;
        // One Latin part is enough for the whole joined range to be looked up.
        words_.back().latin = words_.back().latin || holds_latin_letter(location, end);
        joined = true;
      }
    }
    if (!joined) words_.push_back(Word{location, end, holds_latin_letter(location, end)});
    hyphen_after_word = false;
  }
}

bool HunspellText::holds_latin_letter(size_t from, size_t to) const {
  for (size_t i = from; i < to;) {
    UChar32 cp;
    U16_NEXT(text_.data(), i, to, cp);
    if (classify(cp) == CharClass::LatinLetter) return true;
  }
  return false;
}

// Not owned: whoever sets a checker must keep it alive while it is in use. Null selects the
// English one.
std::atomic<SpellChecker*> testing_checker{nullptr};
std::atomic<uint64_t> checker_generation{0};

}  // namespace

std::vector<std::optional<std::vector<std::string>>> SpellChecker::guesses_of_words(
    std::span<const std::u16string_view> words) {
  std::vector<std::optional<std::vector<std::string>>> out;
  out.reserve(words.size());
  // The temporary text lives until the end of the statement, long enough for guesses() to return
  // its own list.
  for (std::u16string_view word : words) out.push_back(open_text(word)->guesses({0, word.size()}));
  return out;
}

std::unique_ptr<SpellChecker> make_hunspell_checker(std::string affix_path, std::string dictionary_path) {
  return std::make_unique<HunspellChecker>(std::move(affix_path), std::move(dictionary_path));
}

SpellChecker& system_spell_checker() {
  // Acquire pairs with the exchange in set_spell_checker_for_testing(), so a checker built before
  // it was set is seen fully built. The English one is not created while a test's checker is in
  // place.
  if (SpellChecker* checker = testing_checker.load(std::memory_order_acquire)) return *checker;
  static const std::unique_ptr<SpellChecker> english =
      make_hunspell_checker(std::string(kEnglishAffixPath), std::string(kEnglishDictionaryPath));
  return *english;
}

SpellChecker* set_spell_checker_for_testing(SpellChecker* checker) {
  SpellChecker* previous = testing_checker.exchange(checker, std::memory_order_acq_rel);
  // Raised after the pointer is exchanged, so a thread that reads the new count also sees the new
  // checker. In between, the new checker may briefly be seen with the old count.
  checker_generation.fetch_add(1, std::memory_order_acq_rel);
  return previous;
}

uint64_t spell_checker_generation() { return checker_generation.load(std::memory_order_acquire); }

}  // namespace scrivlane::platform
