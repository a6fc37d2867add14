/*
 * Decides for one ledger line whether its writer can still be expected to deal with it. Both
 * overloads reduce their line to an age and a run text and hand these to one shared rule. That
 * rule compares the run with this process's own first, and only then reads a process id from it
 * and probes that.
 */
#include "bridge/pending_inject_orphan.h"

#include <signal.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "bridge/process_run_id.h"

namespace scrivlane::bridge {
namespace {

std::mutex probe_mu;
ProcessProbe installed_probe;  // guarded by probe_mu; empty: kill(2)

int probe_process(pid_t pid) {
  {
    std::lock_guard lock(probe_mu);
    // The installed probe runs with probe_mu held, so it must not call
    // set_process_probe_for_testing itself.
    if (installed_probe) return installed_probe(pid);
  }
  return ::kill(pid, 0) == 0 ? 0 : errno;
}

uint64_t line_age(const nlohmann::json& line, uint64_t now_ms) {
  if (!line.is_object()) return now_ms;
  auto it = line.find("ts");
  if (it == line.end()) return now_ms;
  uint64_t ts = 0;
  if (it->is_number_unsigned()) {
    ts = it->get<uint64_t>();
  } else if (it->is_number_integer() && it->get<int64_t>() >= 0) {
    ts = static_cast<uint64_t>(it->get<int64_t>());
  } else {
    return now_ms;
  }
  // Comparing first keeps the unsigned subtraction from wrapping to a huge age.
  return ts >= now_ms ? 0 : now_ms - ts;
}

// The process id at the start of `run`, or none when it is not one.
std::optional<pid_t> writer_pid(std::string_view run) {
  std::string_view digits = run.substr(0, run.find('-'));
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Checked after each digit, so `value` cannot overflow however long the text is: 2147483648 is
    // refused at its tenth digit.
    if (value > 0x7fffffffULL) return std::nullopt;
  }
  // Process id 0 would make kill address the caller's own process group and look alive.
  if (value == 0) return std::nullopt;
  return static_cast<pid_t>(value);
}

// The rule once the line's age and its "run" (empty when it has none) are known.
bool is_orphan(uint64_t age, std::string_view run) {
  // This must come before the probe: this process is alive, so its own lines would otherwise get
  // the longer limit.
  if (run == process_run_id()) return age > kOwnRunOrphanAgeMs;
  auto pid = writer_pid(run);
  if (!pid) return true;
  const int probe = probe_process(*pid);
  if (probe == 0 || probe == EPERM) return age > kLiveRunOrphanAgeMs;
  return true;
}

}  // namespace

bool pending_inject_is_orphan(const nlohmann::json& line, uint64_t now_ms) {
  std::string_view run;
  if (line.is_object()) {
    auto it = line.find("run");
    if (it != line.end() && it->is_string()) run = it->get_ref<const std::string&>();
  }
  return is_orphan(line_age(line, now_ms), run);
}

bool pending_inject_is_orphan(const PendingLedgerLine& line, uint64_t now_ms) {
  const uint64_t age = !line.ts ? now_ms : *line.ts >= now_ms ? 0 : now_ms - *line.ts;
  std::string scratch;
  return is_orphan(age, line.run ? line.run->view(scratch) : std::string_view());
}

ProcessProbe set_process_probe_for_testing(ProcessProbe probe) {
  std::lock_guard lock(probe_mu);
  return std::exchange(installed_probe, std::move(probe));
}

}  // namespace scrivlane::bridge
