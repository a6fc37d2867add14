// A small coverage-guided mutation loop for the fuzz targets.
//
// The loop reads the seed files of a target, runs each once, then for a fixed number of cases
// takes an input of its corpus, mutates it (bit flips, byte changes, inserts, deletes, copies
// inside the input, splices with another input, dictionary tokens) and runs the target on it. An
// input that takes an edge no earlier input took joins the corpus. Everything random comes from
// one seeded generator, so a run is repeatable (up to what threads of the target do).
//
// A target signals a fault by failing a FUZZ_CHECK or by a sanitizer report. Either way the input
// is written to "<findings>/<target>.finding" before the process dies (with a status other than 0),
// and can be run again alone with --replay.
//
// Options: --cases N (default 2000), --seed N (default 1), --seeds DIR, --findings DIR,
// --max-len N (default: the target's), --replay FILE... (runs those inputs once and exits).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivlane::fuzz {

struct FuzzTarget {
  std::string name;
  std::function<void(std::string_view input)> run;
  // Tokens the mutations insert or write over the input: the words of the input's language.
  std::vector<std::string> dictionary;
  size_t max_len = 4096;
};

int fuzz_main(int argc, char** argv, const FuzzTarget& target);

// Reports a failed check of the target with the input being run saved, then aborts.
[[noreturn]] void fail_check(const char* condition, const char* file, int line, const std::string& detail);

}  // namespace scrivlane::fuzz

#define FUZZ_CHECK(cond, detail)                                                     \
  do {                                                                               \
    if (!(cond)) ::scrivlane::fuzz::fail_check(#cond, __FILE__, __LINE__, (detail)); \
  } while (0)
