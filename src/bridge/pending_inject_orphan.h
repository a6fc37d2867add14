// Which lines of the pending-inject ledger are orphans: dictated text whose placement will never
// be reported, to be rescued into the inbox.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>

#include <nlohmann/json.hpp>

#include "bridge/pending_ledger_scan.h"

namespace scrivlane::bridge {

// A line of this process's own run is an orphan when older than this; one of a live process of
// another run when older than the second. Both comparisons are strict.
inline constexpr uint64_t kOwnRunOrphanAgeMs = 60'000;
inline constexpr uint64_t kLiveRunOrphanAgeMs = 600'000;

// True when `line` is an orphan at `now_ms` (milliseconds since the Unix epoch).
//
// Its age is now minus its "ts" when "ts" is a non-negative integer (0 when it lies after now),
// else now. A line whose "run" is process_run_id() is an orphan when older than 60,000 ms.
// Otherwise the writer's process id is the part of "run" before its first "-" (all of it without
// one): ASCII digits, optionally after one "+", denoting 1 to 2^31-1 (leading zeros allowed).
// When it is not such a number, or no such process exists, the line is an orphan at once; a
// process that exists (the probe with signal 0 succeeds or fails with EPERM) makes it an orphan
// when older than 600,000 ms.
bool pending_inject_is_orphan(const nlohmann::json& line, uint64_t now_ms);

// The same rule for a line read in place (pending_ledger_scan.h): the same answer as for the
// line's JSON value.
bool pending_inject_is_orphan(const PendingLedgerLine& line, uint64_t now_ms);

// The probe of a process id: 0 when kill(pid, 0) succeeds, else its errno. Tests install another
// (none restores kill) and get back the one installed before; a test that installs one restores
// the previous one.
using ProcessProbe = std::function<int(pid_t)>;
ProcessProbe set_process_probe_for_testing(ProcessProbe probe);

}  // namespace scrivlane::bridge
