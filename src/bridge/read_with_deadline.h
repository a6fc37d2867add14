// One receive that waits no longer than the time left until a deadline.
#pragma once

#include <cstddef>

#include "bridge/byte_source.h"

namespace scrivlane::bridge {

// Receives at most `max` bytes from the socket `fd` into `into`. Before each receive the socket's
// receive time-out is set to the time left until `deadline` in whole microseconds (at least one
// while any time is left); with no time left it answers Timeout at once. An interrupted receive
// is retried. Answers Data, End (the peer closed), Timeout, or Failed (any other failure).
ReadOutcome read_with_deadline(int fd, char* into, size_t max, Deadline deadline);

}  // namespace scrivlane::bridge
