// Proofreading checks as the shell hands them over (the argument already parsed), through the
// real command table and the one wrapper, with the built-in confusion table and the system spell
// checker. Targets (Release, one core):
//   - zh_one: one segment of 500,000 characters of the novel's prose (its English words and
//     astral characters kept) with a wrong form of the table every 500 characters, a quarter of
//     them inside one of their exceptions: at most 25 ms;
//   - zh_segments: the same text as 5,000 segments of 100 characters: at most 35 ms;
//   - zh_dense: a segment of the same size holding 10,000 each of 登陆, 诺曼底登陆, 做为 and 叫做为:
//     at most twice zh_one;
//   - en_right: 100,000 words of English prose spelt right: at most 250 ms;
//   - en_misspelt: the same with 1 % misspelt, drawn from 20 distinct misspellings: at most
//     250 ms beyond the checker's guess calls (the request asks each word's guesses once: 20
//     calls; "guess_calls" and "guess_ms" report them, "beyond_guess_ms" the rest).
// Each case runs at its size and at four times it: the time may grow at most 4.5 times. One
// iteration is one call; building the call is not timed, answering and destroying it are
// (manual time). The guesses kept across checks are dropped before every call of these cases.
//
// Unknown words (2,000 distinct made-up words in sentences of real ones):
//   - en_unknown_first: the first check, nothing kept: at most 7 s (only the first 200 distinct
//     words are given guesses: "guess_calls" 200, asked in one batch that the checker spreads
//     over its threads; the CPU column is the process's processor time);
//   - en_unknown_first_one_by_one: the same with the 200 words asked one after another, as
//     before batches, for comparison;
//   - en_unknown_repeated: the same check again, the guesses kept: at most 50 ms;
//   - save_during_check: the shell running with the start-up's command table and dispatcher, a
//     document open (unchanged) and its client active; while the first check runs on the async
//     runtime, ten saves are sent one after the other, each once the one before was answered:
//     each answers within 20 ms ("save_ms_max"; "save_ms_alone" is the same save with no check
//     running, "check_ms" the check's own time, and "saves_inside" how many saves were answered
//     before the check).
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "app/dispatcher.h"
#include "app/startup.h"
#include "base/utf.h"
#include "client/bootstrap_client_registry.h"
#include "novel.h"
#include "platform/shell/headless_shell.h"
#include "platform/shell/testing/invocation.h"
#include "platform/spell_checker.h"
#include "proof/confusion_table.h"
#include "proof/spell_guess_cache.h"
#include "store/doc_state.h"

namespace {

using namespace scrivlane;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// The novel's paragraph text (headings, fences and link targets left out), `chars` characters.
std::string novel_prose(size_t chars) {
  const bench::Novel novel = bench::make_novel(4000, chars * 4);
  std::string out;
  size_t have = 0;
  size_t pos = 0;
  bool fenced = false;
  while (have < chars && pos < novel.text.size()) {
    size_t end = novel.text.find('\n', pos);
    if (end == std::string::npos) end = novel.text.size();
    std::string_view line(novel.text.data() + pos, end - pos);
    pos = end + 1;
    if (line.starts_with("```")) {
      fenced = !fenced;
      continue;
    }
    if (fenced || line.empty() || line.starts_with("#")) continue;
    for (size_t i = 0; i < line.size() && have < chars;) {
      if (line.substr(i).starts_with("](rv://")) {
        i = line.find(')', i) + 1;
        continue;
      }
      size_t len = 0;
      base::decode_utf8(line, i, len);
      out.append(line.substr(i, len));
      i += len;
      ++have;
    }
  }
  return out;
}

// True when the character at `pos` (or the one before it) is an ASCII letter.
bool is_ascii_letter(const std::string& text, size_t pos) {
  auto letter = [](char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; };
  return (pos < text.size() && letter(text[pos])) || (pos > 0 && letter(text[pos - 1]));
}

// `prose` with `insert(n)` put in after every `every` of its characters, cut at `chars`
// characters in all.
template <class Insert>
std::string with_insertions(const std::string& prose, size_t chars, size_t every, Insert insert) {
  std::string out;
  size_t have = 0;
  size_t taken = 0;
  size_t n = 0;
  for (size_t i = 0; i < prose.size() && have < chars;) {
    size_t len = 0;
    base::decode_utf8(prose, i, len);
    out.append(prose, i, len);
    i += len;
    ++have;
    // Due insertions wait for the end of an English word, so that no word is cut.
    if (++taken >= every && !is_ascii_letter(prose, i)) {
      taken = 0;
      std::string piece = insert(n++);
      have += base::scalar_count(piece);
      out += piece;
    }
  }
  return out;
}

// A wrong form every 500 characters, one in four inside one of its exceptions.
std::string zh_text(size_t chars) {
  const proof::ConfusionTable table = proof::merge_confusion_table(proof::builtin_confusion_text(), std::nullopt);
  const char* const covered[] = {"诺曼底登陆", "叫做为什么", "坚持不解释", "挖掘起来", "按摩合", "既使用"};
  return with_insertions(novel_prose(chars), chars, 500, [&](size_t n) -> std::string {
    if (n % 4 == 3) return covered[n / 4 % std::size(covered)];
    return table.entries[n % table.entries.size()].wrong;
  });
}

// 10,000 each of 登陆, 诺曼底登陆, 做为 and 叫做为 per 500,000 characters.
std::string zh_dense_text(size_t chars) {
  const char* const forms[] = {"登陆", "诺曼底登陆", "做为", "叫做为"};
  // 40,000 insertions of 12 characters per 500,000: one after every 9.5 characters of prose.
  std::string prose = novel_prose(chars);
  std::string out;
  size_t have = 0;
  size_t n = 0;
  size_t gap = 0;
  for (size_t i = 0; i < prose.size() && have < chars;) {
    size_t len = 0;
    base::decode_utf8(prose, i, len);
    out.append(prose, i, len);
    i += len;
    ++have;
    if (++gap >= (n % 2 == 0 ? 9u : 10u) && !is_ascii_letter(prose, i)) {
      gap = 0;
      out += forms[n++ % 4];
      have += 3;  // about: the forms average 3 characters
    }
  }
  return out;
}

const char* const kWords[] = {
    "the",     "of",      "and",    "a",       "to",       "in",      "is",    "you",     "that",     "it",
    "he",      "was",     "for",    "on",      "are",      "as",      "with",  "his",     "they",     "at",
    "be",      "this",    "have",   "from",    "or",       "one",     "had",   "by",      "word",     "but",
    "not",     "what",    "all",    "were",    "we",       "when",    "your",  "can",     "said",     "there",
    "use",     "an",      "each",   "which",   "she",      "do",      "how",   "their",   "if",       "will",
    "up",      "other",   "about",  "out",     "many",     "then",    "them",  "these",   "so",       "some",
    "her",     "would",   "make",   "like",    "him",      "into",    "time",  "has",     "look",     "two",
    "more",    "write",   "go",     "see",     "number",   "no",      "way",   "could",   "people",   "my",
    "than",    "first",   "water",  "been",    "call",     "who",     "oil",   "its",     "now",      "find",
    "long",    "down",    "day",    "did",     "get",      "come",    "made",  "may",     "part",     "night",
    "train",   "river",   "letter", "garden",  "window",   "morning", "quiet", "careful", "remember", "between",
    "through", "because", "under",  "thought", "mountain", "city",    "light", "winter",  "story",    "house",
};
const char* const kMisspellings[] = {"recieve",     "teh",        "seperate",  "definately", "occured",
                                     "untill",      "wich",       "becuase",   "adress",     "beleive",
                                     "acommodate",  "enviroment", "goverment", "freind",     "harrass",
                                     "independant", "neccessary", "occassion", "publically", "tommorow"};

// `words` words in sentences of 6 to 17 words; every 100th word misspelt when `misspelt`.
std::string english_text(size_t words, bool misspelt) {
  bench::novel_detail::Rng rng(7);
  std::string out;
  size_t in_sentence = 0;
  size_t sentence_length = 6 + rng.below(12);
  for (size_t i = 0; i < words; ++i) {
    std::string word = misspelt && i % 100 == 50 ? kMisspellings[rng.below(std::size(kMisspellings))]
                                                 : kWords[rng.below(std::size(kWords))];
    if (in_sentence == 0 && !(misspelt && i % 100 == 50)) word[0] = static_cast<char>(word[0] - 'a' + 'A');
    if (in_sentence > 0) out += ' ';
    out += word;
    if (++in_sentence == sentence_length) {
      out += rng.below(5) == 0 ? "? " : ". ";
      in_sentence = 0;
      sentence_length = 6 + rng.below(12);
    } else if (rng.below(9) == 0) {
      out += ',';
    }
  }
  return out;
}

json check_args(const std::vector<std::pair<uint32_t, std::string>>& segments) {
  json list = json::array();
  for (const auto& [from, text] : segments) list.push_back({{"from", from}, {"text", text}});
  return {{"envelope",
           {{"caller", {{"kind", "pure"}}},
            {"payload",
             {{"request",
               {{"segments", std::move(list)},
                {"ignore", json::array()},
                {"buffer", {{"session", 1}, {"node", "n"}, {"revision", 0}}}}}}}}}};
}

// `text` as segments of `size` characters (0: one segment).
std::vector<std::pair<uint32_t, std::string>> cut(const std::string& text, size_t size) {
  std::vector<std::pair<uint32_t, std::string>> out;
  if (size == 0) {
    out.emplace_back(0, text);
    return out;
  }
  size_t units = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = pos;
    for (size_t chars = 0; chars < size && end < text.size(); ++chars) {
      size_t len = 0;
      base::decode_utf8(text, end, len);
      end += len;
    }
    // A segment ends between words, as the editor's paragraphs do.
    while (end < text.size() && is_ascii_letter(text, end) && is_ascii_letter(text, end - 1) &&
           ((text[end] | 0x20) >= 'a' && (text[end] | 0x20) <= 'z')) {
      ++end;
    }
    std::string piece = text.substr(pos, end - pos);
    out.emplace_back(static_cast<uint32_t>(units), piece);
    units += base::utf16_len(piece);
    pos = end;
  }
  return out;
}

// The system checker with its guess calls counted and timed. A batch of guesses goes to the
// system checker whole, or, when `one_by_one`, takes the form every checker has (each word asked
// after the one before, on one Hunspell object).
class TimedGuesses final : public platform::SpellChecker {
 public:
  explicit TimedGuesses(platform::SpellChecker& inner, bool one_by_one = false)
      : inner_(inner), one_by_one_(one_by_one) {}
  size_t calls = 0;
  Clock::duration spent{};
  std::function<void()> on_guess;  // runs before each guess call or batch

  std::unique_ptr<platform::SpellText> open_text(std::u16string_view text) override {
    return std::make_unique<Text>(*this, inner_.open_text(text));
  }

  std::vector<std::optional<std::vector<std::string>>> guesses_of_words(
      std::span<const std::u16string_view> words) override {
    if (one_by_one_) return SpellChecker::guesses_of_words(words);
    if (on_guess) on_guess();
    const auto began = Clock::now();
    auto out = inner_.guesses_of_words(words);
    spent += Clock::now() - began;
    calls += words.size();
    return out;
  }

 private:
  class Text final : public platform::SpellText {
   public:
    Text(TimedGuesses& owner, std::unique_ptr<platform::SpellText> inner) : owner_(owner), inner_(std::move(inner)) {}
    platform::SpellRange next_misspelled(size_t start) override { return inner_->next_misspelled(start); }
    std::optional<std::vector<std::string>> guesses(platform::SpellRange range) override {
      if (owner_.on_guess) owner_.on_guess();
      const auto began = Clock::now();
      auto out = inner_->guesses(range);
      owner_.spent += Clock::now() - began;
      ++owner_.calls;
      return out;
    }

   private:
    TimedGuesses& owner_;
    std::unique_ptr<platform::SpellText> inner_;
  };
  platform::SpellChecker& inner_;
  const bool one_by_one_;
};

// `keep`: the guesses kept by one untimed call before the timed ones; otherwise dropped before
// every call.
void run_check(benchmark::State& state, const json& args, size_t expect_at_least, bool keep = false,
               bool one_by_one = false) {
  platform::HeadlessShell shell(nullptr, 1);
  auto table = app::build_command_table();
  if (!table) {
    state.SkipWithError("the command table did not build");
    return;
  }
  const ipc::CommandTable::Entry* entry = (*table)->find("v2_proof_check_proof");
  TimedGuesses timed(platform::system_spell_checker(), one_by_one);
  platform::SpellChecker* previous = platform::set_spell_checker_for_testing(&timed);
  size_t findings = 0;
  bool failed = false;
  Clock::duration guess_time{};
  Clock::duration last_time{};
  size_t guess_calls = 0;
  if (keep) {
    auto inv = platform::testing::make_invocation("v2_proof_check_proof", args, [](platform::InvokeAnswer) {});
    proof::drop_kept_spell_guesses();
    entry->handler(std::move(inv), shell);
  }
  for (auto _ : state) {
    if (!keep) proof::drop_kept_spell_guesses();
    platform::InvokeAnswer answer;
    auto inv = std::make_unique<platform::Invocation>(platform::testing::make_invocation(
        "v2_proof_check_proof", args, [&answer](platform::InvokeAnswer a) { answer = std::move(a); }));
    timed.calls = 0;
    timed.spent = {};
    const auto began = Clock::now();
    entry->handler(std::move(*inv), shell);
    inv.reset();
    const auto took = Clock::now() - began;
    state.SetIterationTime(std::chrono::duration<double>(took).count());
    guess_time = timed.spent;
    last_time = took;
    guess_calls = timed.calls;
    failed = failed || !answer.ok;
    findings = answer.ok ? json::parse(answer.json).size() : 0;
  }
  platform::set_spell_checker_for_testing(previous);
  if (failed || findings < expect_at_least) {
    state.SkipWithError("the check did not answer its findings");
    return;
  }
  state.counters["findings"] = static_cast<double>(findings);
  state.counters["guess_calls"] = static_cast<double>(guess_calls);
  state.counters["guess_ms"] = std::chrono::duration<double, std::milli>(guess_time).count();
  state.counters["beyond_guess_ms"] = std::chrono::duration<double, std::milli>(last_time - guess_time).count();
}

void BM_zh_one(benchmark::State& state) {
  const size_t chars = static_cast<size_t>(state.range(0));
  const std::string text = zh_text(chars);
  run_check(state, check_args(cut(text, 0)), chars / 500 / 2);
}

void BM_zh_segments(benchmark::State& state) {
  const size_t chars = static_cast<size_t>(state.range(0));
  const std::string text = zh_text(chars);
  run_check(state, check_args(cut(text, 100)), chars / 500 / 2);
}

void BM_zh_dense(benchmark::State& state) {
  const size_t chars = static_cast<size_t>(state.range(0));
  run_check(state, check_args(cut(zh_dense_text(chars), 0)), chars / 50 / 2);
}

void BM_en_right(benchmark::State& state) {
  run_check(state, check_args(cut(english_text(static_cast<size_t>(state.range(0)), false), 0)), 0);
}

void BM_en_misspelt(benchmark::State& state) {
  const size_t words = static_cast<size_t>(state.range(0));
  run_check(state, check_args(cut(english_text(words, true), 0)), words / 200);
}

// `count` distinct made-up words, none of them English: a consonant and a vowel taken in turn,
// seven to ten letters.
std::vector<std::string> unknown_words(size_t count) {
  const char consonants[] = "bdfgklmnprstvz";
  const char vowels[] = "aeiou";
  bench::novel_detail::Rng rng(11);
  std::set<std::string> seen;
  std::vector<std::string> out;
  while (out.size() < count) {
    std::string w;
    const size_t length = 7 + rng.below(4);
    for (size_t i = 0; i < length; ++i) {
      w += i % 2 == 0 ? consonants[rng.below(sizeof consonants - 1)] : vowels[rng.below(sizeof vowels - 1)];
    }
    w += "q";  // no English word ends so
    if (seen.insert(w).second) out.push_back(std::move(w));
  }
  return out;
}

// Paragraphs of 100 words, one in five of them unknown: 2,000 distinct unknown words in 10,000.
std::vector<std::pair<uint32_t, std::string>> unknown_segments() {
  const std::vector<std::string> unknown = unknown_words(2000);
  bench::novel_detail::Rng rng(5);
  std::vector<std::pair<uint32_t, std::string>> out;
  uint32_t units = 0;
  size_t next_unknown = 0;
  for (size_t p = 0; p < 100; ++p) {
    std::string text;
    for (size_t i = 0; i < 100; ++i) {
      if (i > 0) text += ' ';
      text += i % 5 == 2 ? unknown[next_unknown++] : kWords[rng.below(std::size(kWords))];
    }
    text += '.';
    out.emplace_back(units, text);
    units += static_cast<uint32_t>(base::utf16_len(text)) + 1;
  }
  return out;
}

void BM_en_unknown_first(benchmark::State& state) { run_check(state, check_args(unknown_segments()), 2000); }

// The same first check with the request's guesses asked one after another: the figure before
// guesses were asked in batches, for comparison in the same run.
void BM_en_unknown_first_one_by_one(benchmark::State& state) {
  run_check(state, check_args(unknown_segments()), 2000, false, true);
}

void BM_en_unknown_repeated(benchmark::State& state) { run_check(state, check_args(unknown_segments()), 2000, true); }

// The shell, running, with the start-up's table and states behind the dispatcher; a document
// open and its client active.
class RunningApp {
 public:
  RunningApp() {
    char pattern[] = "/tmp/bench-proof-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    shell_ = std::make_shared<platform::HeadlessShell>([this](std::string line) { on_line(std::move(line)); }, 4);
    auto table = app::build_command_table();
    if (!table || !app::register_managed_states(*shell_)) return;
    shell_->set_invoke_handler(app::invoke_handler_shim(std::make_shared<const app::Dispatcher>(*table)));
    platform::ShellConfig cfg{
        "Scrivlane", "0.16.0", "com.velto.scrivlane", {{"main", "main", "Scrivlane", "scrivlane://localhost/"}}};
    if (!shell_->build(cfg)) return;
    const std::string path = dir_ + "/Book.md";
    const bench::Novel novel = bench::make_novel(200, 150000);
    std::ofstream(path, std::ios::binary) << novel.text;
    auto loaded = store::load_document_model(path, path, novel.text);
    if (!loaded) return;
    session_ = loaded->doc.session;
    doc_ = shell_->states().try_get<store::DocState>();
    doc_->lock()->set_open(std::move(loaded->doc));
    {
      auto registry = shell_->states().try_get<client::BootstrapClientRegistry>();
      auto clients = registry->clients.lock();
      auto claim = std::make_shared<const client::ClientClaim>(client::ClientClaim{kRun, 1});
      clients->entries[client::ClientKey{"main", "main"}] =
          client::ClientEntry{client::ClientEntryState::Active, claim, kRun, 1};
    }
    loop_ = std::thread([this] { shell_->run({}); });
    wait([this] { return ready_; });
    ok_ = true;
  }
  ~RunningApp() {
    if (loop_.joinable()) {
      shell_->exit(0);
      loop_.join();
    }
    std::filesystem::remove_all(dir_);
  }
  bool ok() const { return ok_; }

  // Sends call `id` and answers at once; `answered(id)` waits for its answer.
  void send(int id, const std::string& command, json args) {
    platform::HeadlessShell* sh = shell_.get();
    auto sink = [sh, id](platform::InvokeAnswer a) {
      sh->report(json{{"type", "response"}, {"id", id}, {"ok", a.ok}, {"answer", a.ok ? "" : a.json}}.dump());
    };
    shell_->invoke(platform::testing::make_invocation(command, std::move(args), sink));
  }
  // Waits for the answer of call `id`; true when it was a success.
  bool answered(int id) {
    bool ok = false;
    wait([&] {
      auto it = answers_.find(id);
      if (it == answers_.end()) return false;
      ok = it->second;
      return true;
    });
    return ok;
  }
  bool has_answer(int id) {
    std::lock_guard lock(mu_);
    return answers_.contains(id);
  }

  // A save of the open document (unchanged: the save checks its state and writes nothing, so
  // its time is the time it waits to be served and guarded).
  json save_args() {
    return {
        {"envelope",
         {{"caller",
           {{"kind", "ui"}, {"clientRun", kRun}, {"resource", {{"kind", "document-current"}, {"session", session_}}}}},
          {"payload", {{"session", session_}, {"force", false}, {"conflictResolution", nullptr}}}}}};
  }

 private:
  static constexpr const char* kRun = "1:01J00000000000000000000000";

  void on_line(std::string line) {
    const json l = json::parse(line);
    std::lock_guard lock(mu_);
    if (l["type"] == "ready") ready_ = true;
    if (l["type"] == "response") {
      answers_[l["id"].get<int>()] = l["ok"].get<bool>();
      if (!l["ok"].get<bool>()) last_error_ = l["answer"].get<std::string>();
    }
    cv_.notify_all();
  }
  template <class Pred>
  void wait(Pred pred) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, pred);
  }

  std::string dir_;
  std::shared_ptr<platform::HeadlessShell> shell_;
  std::shared_ptr<store::DocState> doc_;
  uint64_t session_ = 0;
  std::thread loop_;
  bool ok_ = false;
  std::mutex mu_;
  std::condition_variable cv_;
  bool ready_ = false;
  std::map<int, bool> answers_;

 public:
  std::string last_error() {
    std::lock_guard lock(mu_);
    return last_error_;
  }

 private:
  std::string last_error_;
};

void BM_save_during_check(benchmark::State& state) {
  RunningApp app;
  if (!app.ok()) {
    state.SkipWithError("the application did not start");
    return;
  }
  TimedGuesses timed(platform::system_spell_checker());
  platform::SpellChecker* previous = platform::set_spell_checker_for_testing(&timed);
  // The check signals its first guess call: it is running then.
  std::mutex mu;
  std::condition_variable cv;
  bool guessing = false;
  timed.on_guess = [&] {
    std::lock_guard lock(mu);
    guessing = true;
    cv.notify_all();
  };
  const json check = check_args(unknown_segments());
  int id = 0;
  double alone_ms = 0, max_ms = 0, check_ms = 0;
  size_t inside = 0;
  bool failed = false;
  for (auto _ : state) {
    // The save alone.
    for (int i = 0; i < 3; ++i) {
      const auto began = Clock::now();
      app.send(++id, "v2_document_mutation_save_source", app.save_args());
      if (!app.answered(id)) failed = true;
      alone_ms = std::max(alone_ms, std::chrono::duration<double, std::milli>(Clock::now() - began).count());
    }
    proof::drop_kept_spell_guesses();
    {
      std::lock_guard lock(mu);
      guessing = false;
    }
    const int check_id = ++id;
    const auto check_began = Clock::now();
    app.send(check_id, "v2_proof_check_proof", check);
    {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return guessing; });
    }
    for (int i = 0; i < 10; ++i) {
      const auto began = Clock::now();
      app.send(++id, "v2_document_mutation_save_source", app.save_args());
      if (!app.answered(id)) failed = true;
      max_ms = std::max(max_ms, std::chrono::duration<double, std::milli>(Clock::now() - began).count());
      if (!app.has_answer(check_id)) ++inside;
    }
    if (!app.answered(check_id)) failed = true;
    check_ms = std::chrono::duration<double, std::milli>(Clock::now() - check_began).count();
    state.SetIterationTime(max_ms / 1000.0);
  }
  timed.on_guess = nullptr;
  platform::set_spell_checker_for_testing(previous);
  if (failed) {
    state.SkipWithError(("a save or the check failed: " + app.last_error()).c_str());
    return;
  }
  state.counters["save_ms_max"] = max_ms;
  state.counters["save_ms_alone"] = alone_ms;
  state.counters["check_ms"] = check_ms;
  state.counters["saves_inside"] = static_cast<double>(inside);
}

BENCHMARK(BM_zh_one)->Arg(500000)->Arg(2000000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_zh_segments)->Arg(500000)->Arg(2000000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_zh_dense)->Arg(500000)->Arg(2000000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_en_right)->Arg(100000)->Arg(400000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_en_misspelt)->Arg(100000)->Arg(400000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_en_unknown_first_one_by_one)
    ->UseManualTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK(BM_en_unknown_first)->UseManualTime()->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_en_unknown_repeated)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_save_during_check)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
