/*
 * Builds the run id from the process id and the clock on the first call and hands out that same
 * string from then on.
 */
#include "bridge/process_run_id.h"

#include <time.h>
#include <unistd.h>

#include <fmt/format.h>

namespace scrivlane::bridge {
namespace {

// Puts each digit in front of the earlier ones: 120 grows as `0`, `20`, `120`. The loop body runs
// before the test, so zero gives `0` and not an empty text.
std::string decimal(unsigned __int128 value) {
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  } while (value != 0);
  return digits;
}

std::string make_run_id() {
  timespec now{};
  unsigned __int128 nanos = 0;
  if (::clock_gettime(CLOCK_REALTIME, &now) == 0 && now.tv_sec >= 0) {
    nanos = static_cast<unsigned __int128>(now.tv_sec) * 1'000'000'000u + static_cast<unsigned>(now.tv_nsec);
  }
  return fmt::format("{}-{}", static_cast<long long>(::getpid()), decimal(nanos));
}

}  // namespace

const std::string& process_run_id() {
  static const std::string id = make_run_id();
  return id;
}

}  // namespace scrivlane::bridge
