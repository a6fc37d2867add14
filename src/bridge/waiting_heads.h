// The connections accepted whose request head has not arrived yet.
//
// They are held by the accept thread alone, without a connection slot or a thread, so that
// clients that connect and send nothing, or send their heads slowly, cannot keep the 16 slots
// from the requests that arrive whole. Each must send its first byte within `first_byte_time` of
// being accepted and complete its head within `head_time` of its first byte; past either, or when
// the peer closes or a read fails, it is closed without an answer. At most `max_waiting_heads`
// wait: one more closes the one that has waited longest (a client sending its request at once
// needs a moment, so a flood of new connections closes idle ones first).
//
// Reads never block: the accept thread polls the waiting sockets (poll_fds) and reads those that
// are readable, and every new one once at once (its head has often arrived with it).
#pragma once

#include <poll.h>

#include <chrono>
#include <cstddef>
#include <vector>

#include "bridge/bridge_limits.h"
#include "bridge/http_head.h"
#include "bridge/http_refusal.h"
#include "bridge/socket_fd.h"

namespace scrivlane::bridge {

// A connection whose head has arrived (or was refused as too large), for a connection slot.
struct ArrivedConnection {
  SocketFd socket;
  HttpResult<ReceivedHead> head;  // the head, or the refusal to answer
};

class WaitingHeads {
 public:
  using Clock = std::chrono::steady_clock;

  explicit WaitingHeads(const BridgeLimits& limits);

  // Holds `socket`, accepted at `now`.
  void add(SocketFd socket, Clock::time_point now);

  // Appends one entry per waiting connection to `fds`, in the order `service` reads them.
  void poll_fds(std::vector<pollfd>& fds);
  // How long a poll may wait at `now`: until the earliest time bound, rounded up to whole
  // milliseconds; -1 when nothing waits.
  int poll_timeout_ms(Clock::time_point now) const;

  // After a poll whose entries of the waiting connections begin at `fds[first]` (those added since
  // have none): reads once from each that is readable or new, closes those past their time, and
  // moves each whose head arrived, or grew too large, to `arrived`.
  void service(const std::vector<pollfd>& fds, size_t first, Clock::time_point now,
               std::vector<ArrivedConnection>& arrived);

  size_t size() const { return live_; }

 private:
  struct Waiting {
    SocketFd socket;  // closed: dropped at the next service
    HeadAssembler head;
    Clock::time_point deadline;
  };

  const BridgeLimits limits_;
  std::vector<Waiting> waiting_;  // oldest first
  size_t live_ = 0;               // entries whose socket is open
  // The first entries, given to the last poll; those after them were added since.
  size_t polled_ = 0;
};

}  // namespace scrivlane::bridge
