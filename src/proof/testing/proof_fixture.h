// What the proofreading tests share: HOME set for a test's span, the process's confusion table
// put back to the built-in one, and a spell checker whose answers a test scripts.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/spell_checker.h"
#include "proof/confusion_table.h"
#include "proof/confusion_table_slot.h"

namespace scrivlane::proof::testing {

// Sets HOME (none: unsets it) until destroyed, then puts the former value back.
class ScopedHome {
 public:
  explicit ScopedHome(std::optional<std::string> home) {
    if (const char* old = std::getenv("HOME")) old_ = old;
    if (home) {
      ::setenv("HOME", home->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }
  ~ScopedHome() {
    if (old_) {
      ::setenv("HOME", old_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }
  ScopedHome(const ScopedHome&) = delete;
  ScopedHome& operator=(const ScopedHome&) = delete;

 private:
  std::optional<std::string> old_;
};

// Puts the built-in table alone in the process's slot.
inline void use_builtin_table() {
  confusion_table_slot().replace(
      std::make_shared<const ConfusionTable>(merge_confusion_table(builtin_confusion_text(), std::nullopt)));
}

// A checker that flags the ranges a test lists (in order, whatever the start, until one starts at
// or after it) and answers the guesses a test lists, counting every call.
class ScriptedSpellChecker final : public platform::SpellChecker {
 public:
  struct Calls {
    size_t opened = 0;
    size_t checks = 0;
    // The words whose guesses were asked, one by one or in batches, in order.
    std::vector<std::u16string> guesses_asked;
    size_t batches = 0;  // calls of guesses_of_words
  };

  // `flag`: the ranges it reports; `guesses`: the answer for every guess call.
  ScriptedSpellChecker(std::vector<platform::SpellRange> flag, std::optional<std::vector<std::string>> guesses)
      : flag_(std::move(flag)), guesses_(std::move(guesses)) {
    previous_ = platform::set_spell_checker_for_testing(this);
  }
  ~ScriptedSpellChecker() override { platform::set_spell_checker_for_testing(previous_); }
  ScriptedSpellChecker(const ScriptedSpellChecker&) = delete;
  ScriptedSpellChecker& operator=(const ScriptedSpellChecker&) = delete;

  // Every range flagged is answered as it stands, even when it starts before the start asked for
  // (the "same range again" case): `repeat` makes it answer its first range every time.
  bool repeat = false;
  // Runs inside every guess call, before it answers (a test holds a check there).
  std::function<void()> on_guess;
  Calls calls;

  std::unique_ptr<platform::SpellText> open_text(std::u16string_view text) override {
    ++calls.opened;
    return std::make_unique<Text>(*this, text);
  }

  std::vector<std::optional<std::vector<std::string>>> guesses_of_words(
      std::span<const std::u16string_view> words) override {
    ++calls.batches;
    std::vector<std::optional<std::vector<std::string>>> out;
    for (std::u16string_view word : words) out.push_back(answer(word));
    return out;
  }

 private:
  std::optional<std::vector<std::string>> answer(std::u16string_view word) {
    calls.guesses_asked.emplace_back(word);
    if (on_guess) on_guess();
    return guesses_;
  }

  class Text final : public platform::SpellText {
   public:
    Text(ScriptedSpellChecker& owner, std::u16string_view text) : owner_(owner), text_(text) {}
    platform::SpellRange next_misspelled(size_t start) override {
      ++owner_.calls.checks;
      if (owner_.repeat) return owner_.flag_.empty() ? platform::SpellRange{} : owner_.flag_.front();
      for (const platform::SpellRange& r : owner_.flag_) {
        if (r.location >= start) return r;
      }
      return {};
    }
    std::optional<std::vector<std::string>> guesses(platform::SpellRange range) override {
      const size_t at = std::min(range.location, text_.size());
      return owner_.answer(text_.substr(at, std::min(range.length, text_.size() - at)));
    }

   private:
    ScriptedSpellChecker& owner_;
    std::u16string_view text_;
  };

  std::vector<platform::SpellRange> flag_;
  std::optional<std::vector<std::string>> guesses_;
  platform::SpellChecker* previous_ = nullptr;
};

}  // namespace scrivlane::proof::testing
