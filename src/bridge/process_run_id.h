// The run id of this process: names the process that wrote a line of the pending-inject ledger.
#pragma once

#include <string>

namespace scrivlane::bridge {

// The process id in decimal, "-", and the nanoseconds since the Unix epoch in decimal (0 when
// the clock lies before the epoch), taken once on first use and the same for the rest of the
// process's life. Safe to call first from several threads at once.
const std::string& process_run_id();

}  // namespace scrivlane::bridge
