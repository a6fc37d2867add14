/*
 * Runs a fuzz target over a growing corpus of inputs and stops the process at the first failure.
 * fuzz_main reads the options and seed files, runs each seed unchanged, then has Mutator derive
 * new inputs and keeps those that reach an edge not seen before. Replay mode skips all of that and
 * only runs the named files. While a case runs, g_current points at its bytes, so that a failed
 * check, a time-out or a sanitizer report can write them to the finding file through save_current.
 */
#include "fuzz_loop.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "coverage.h"

// Present in the sanitizer runtimes; called just before a sanitizer report ends the process.
extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));

namespace scrivlane::fuzz {
namespace {

namespace fs = std::filesystem;

// What the death paths need, set up before any case runs (they may run in a signal handler and
// use only write(2) and friends).
std::string g_finding_path;
const std::string* g_current = nullptr;
// Wall-clock budget of one case in seconds; alarm is armed again for each case, so the whole run
// has no limit.
unsigned g_case_seconds = 20;

// Does nothing between cases, when g_current is null. The file is truncated on open, so it holds
// only the latest finding.
void save_current() {
  if (g_current == nullptr || g_finding_path.empty()) return;
  int fd = ::open(g_finding_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const char* p = g_current->data();
  size_t left = g_current->size();
  // write may take fewer bytes than asked, so the loop goes on from where it stopped and gives up
  // on an error.
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
  ::close(fd);
  static const char kSaved[] = "\nfuzz: the input was saved as the finding file\n";
  [[maybe_unused]] ssize_t ignored = ::write(2, kSaved, sizeof kSaved - 1);
}

void on_death() { save_current(); }

void on_alarm(int) {
  static const char kHang[] = "\nfuzz: a case ran past its time limit\n";
  [[maybe_unused]] ssize_t ignored = ::write(2, kHang, sizeof kHang - 1);
  // The input is saved before _exit, which ends the process at once without running destructors or
  // exit handlers that the hung case could block.
  save_current();
  ::_exit(3);
}

struct Options {
  uint64_t cases = 2000;
  uint64_t seed = 1;
  std::string seeds;
  std::string findings = ".";
  // Zero means that the target's own max_len applies.
  size_t max_len = 0;
  std::vector<std::string> replay;
};

bool parse_options(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    // Takes the option's value and steps past it. At the end of the arguments it gives null and
    // leaves i alone, so the branch fails and the final else names the incomplete option.
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    // Takes every remaining argument as a file, so other options must come before it.
    if (a == "--replay") {
      while (i + 1 < argc) o.replay.emplace_back(argv[++i]);
    } else if ((a == "--cases" || a == "--seed" || a == "--max-len") && (v = next())) {
      uint64_t n = std::strtoull(v, nullptr, 10);
      if (a == "--cases") o.cases = n;
      if (a == "--seed") o.seed = n;
      if (a == "--max-len") o.max_len = n;
    } else if (a == "--seeds" && (v = next())) {
      o.seeds = v;
    } else if (a == "--findings" && (v = next())) {
      o.findings = v;
    } else {
      std::fprintf(stderr, "unknown or incomplete option %s\n", argv[i]);
      return false;
    }
  }
  return true;
}

std::string read_whole(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class Mutator {
 public:
  Mutator(uint64_t seed, const std::vector<std::string>& dictionary, size_t max_len)
      : rng_(seed), dictionary_(dictionary), max_len_(max_len) {}

  // Uniform in 0 to n - 1. It also gives 0 for n == 0, so a caller that indexes with the result
  // must rule out an empty container itself.
  size_t below(size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

  std::string mutate(std::string input, const std::vector<std::string>& corpus) {
    const size_t rounds = 1 + below(4);
    for (size_t r = 0; r < rounds; ++r) step(input, corpus);
    // Rounds may grow the input past the limit; the cut comes once, after the last one.
    if (input.size() > max_len_) input.resize(max_len_);
    return input;
  }

 private:
  void step(std::string& s, const std::vector<std::string>& corpus) {
    static const char kInteresting[] = {'\0', '\n', '\r', '\t', ' ', '#', '<', '>',  '-',    '`',    '~',
                                        '{',  '}',  '[',  ']',  '"', ':', ',', '\\', '\x7f', '\xff', '\xc3'};
    switch (below(9)) {
      case 0:  // flip one bit
        if (!s.empty()) s[below(s.size())] ^= static_cast<char>(1u << below(8));
        break;
      case 1:  // one byte, any value
        if (!s.empty()) s[below(s.size())] = static_cast<char>(below(256));
        break;
      case 2: {  // insert a few bytes
        std::string bytes(1 + below(8), '\0');
        for (char& c : bytes) c = static_cast<char>(below(256));
        s.insert(below(s.size() + 1), bytes);
        break;
      }
      case 3:  // delete a range
        if (!s.empty()) {
          size_t at = below(s.size());
          // The length stays within the string and 64 bytes: with size 10 and at 7, it erases 1 to
          // 3 bytes.
          s.erase(at, 1 + below(std::min<size_t>(s.size() - at, 64)));
        }
        break;
      case 4:  // copy a range of the input elsewhere in it
        if (!s.empty()) {
          size_t at = below(s.size());
          // The chunk is a copy, so inserting it into the same string is sound.
          std::string chunk = s.substr(at, 1 + below(std::min<size_t>(s.size() - at, 128)));
          s.insert(below(s.size() + 1), chunk);
        }
        break;
      case 5: {  // splice: this input's head with another one's tail
        // Needs a non-empty corpus; fuzz_main makes sure of one entry. The other input may be the
        // same one.
        const std::string& other = corpus[below(corpus.size())];
        size_t head = below(s.size() + 1);
        size_t tail = below(other.size() + 1);
        s = s.substr(0, head) + other.substr(tail);
        break;
      }
      case 6:  // insert a dictionary token
        if (!dictionary_.empty()) s.insert(below(s.size() + 1), dictionary_[below(dictionary_.size())]);
        break;
      case 7:  // write a dictionary token over the input
        if (!dictionary_.empty()) {
          const std::string& t = dictionary_[below(dictionary_.size())];
          size_t at = below(s.size() + 1);
          // Only the bytes up to the end are replaced, but the whole token is written: a 5-byte
          // token at 8 in a 10-byte input replaces 2 bytes and leaves 13.
          s.replace(at, std::min(t.size(), s.size() - at), t);
        }
        break;
      default:  // a byte that means something in the input's language
        s.insert(below(s.size() + 1), 1, kInteresting[below(sizeof kInteresting)]);
        break;
    }
  }

  std::mt19937_64 rng_;
  const std::vector<std::string>& dictionary_;
  size_t max_len_;
};

}  // namespace

// Saves the input before abort, since without a sanitizer runtime no death callback would do it.
void fail_check(const char* condition, const char* file, int line, const std::string& detail) {
  std::fprintf(stderr, "\nfuzz: check failed at %s:%d: %s\n%s\n", file, line, condition, detail.c_str());
  save_current();
  std::abort();
}

int fuzz_main(int argc, char** argv, const FuzzTarget& target) {
  Options o;
  if (!parse_options(argc, argv, o)) return 2;
  const size_t max_len = o.max_len > 0 ? o.max_len : target.max_len;

  std::error_code ec;
  fs::create_directories(o.findings, ec);
  g_finding_path = (fs::path(o.findings) / (target.name + ".finding")).string();
  // The symbol is weak, so its address is null when no sanitizer runtime is linked.
  if (__sanitizer_set_death_callback != nullptr) __sanitizer_set_death_callback(on_death);
  ::signal(SIGALRM, on_alarm);

  std::string current;
  auto run_one = [&](const std::string& input) {
    // The case runs on this copy, which outlives the call, so the caller may pass a temporary and
    // later move its own string.
    current = input;
    g_current = &current;
    reset_edges();
    ::alarm(g_case_seconds);
    target.run(current);
    ::alarm(0);
    // Cleared only after the alarm is cancelled, so a time-out still finds the input to save.
    g_current = nullptr;
  };

  if (!o.replay.empty()) {
    for (const auto& file : o.replay) {
      std::fprintf(stderr, "fuzz %s: replaying %s\n", target.name.c_str(), file.c_str());
      // The file is read in full before the case starts, so a finding file can be replayed even
      // though a new failure overwrites it.
      run_one(read_whole(file));
    }
    return 0;
  }

  std::vector<std::string> corpus;
  if (!o.seeds.empty() && fs::is_directory(o.seeds)) {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(o.seeds)) {
      if (e.is_regular_file()) files.push_back(e.path());
    }
    // Directory order is unspecified, and the mutator picks corpus entries by index, so the same
    // seed number needs the same order.
    std::sort(files.begin(), files.end());  // a repeatable order
    for (const auto& f : files) corpus.push_back(read_whole(f));
  }
  if (corpus.empty()) corpus.emplace_back();

  std::vector<uint8_t> seen(kEdgeMapSize, 0);
  size_t edges = 0;
  // Counts the cells hit by the last case that no earlier case hit, and marks them seen. It must
  // run after each case, before the next one clears the map.
  auto take_new_edges = [&]() {
    size_t fresh = 0;
    uint8_t* map = edge_map();
    for (size_t i = 0; i < kEdgeMapSize; ++i) {
      if (std::atomic_ref<uint8_t>(map[i]).load(std::memory_order_relaxed) != 0 && seen[i] == 0) {
        seen[i] = 1;
        ++fresh;
      }
    }
    edges += fresh;
    return fresh;
  };

  // Seeds fill `seen` first, so a mutated input joins the corpus only for edges that no seed
  // reached.
  for (const auto& seed_input : std::vector<std::string>(corpus)) {
    run_one(seed_input);
    take_new_edges();
  }
  const size_t seeds = corpus.size();

  Mutator mutator(o.seed, target.dictionary, max_len);
  for (uint64_t i = 0; i < o.cases; ++i) {
    std::string input = mutator.mutate(corpus[mutator.below(corpus.size())], corpus);
    run_one(input);
    if (take_new_edges() > 0) corpus.push_back(std::move(input));
  }
  std::fprintf(stderr, "fuzz %s: %llu cases, %zu seeds, corpus %zu, %zu edges, no finding\n", target.name.c_str(),
               static_cast<unsigned long long>(o.cases), seeds, corpus.size(), edges);
  return 0;
}

}  // namespace scrivlane::fuzz
