/*
 * Keeps accepted sockets until their request heads are complete, dropping those that are late,
 * closed or crowded out. One round is poll_fds, a poll no longer than poll_timeout_ms, then
 * service; add may come between them, and its sockets are read without a poll result. A dropped
 * socket leaves its entry in place until service compacts the list, so indices keep matching the
 * polled entries.
 */
#include "bridge/waiting_heads.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstddef>
#include <utility>

namespace scrivlane::bridge {

WaitingHeads::WaitingHeads(const BridgeLimits& limits) : limits_(limits) {}

void WaitingHeads::add(SocketFd socket, Clock::time_point now) {
  if (live_ >= limits_.max_waiting_heads) {
    for (Waiting& w : waiting_) {
      if (!w.socket.valid()) continue;
      w.socket.reset();  // the one waiting longest, closed without an answer
      --live_;
      break;
    }
    if (live_ >= limits_.max_waiting_heads) return;  // none may wait at all
  }
  // The limit counts open sockets, not entries, so the list can be longer than `live_` until the
  // next service.
  waiting_.push_back(Waiting{std::move(socket), HeadAssembler(limits_), now + limits_.first_byte_time});
  ++live_;
}

void WaitingHeads::poll_fds(std::vector<pollfd>& fds) {
  // A dropped entry gives descriptor -1, which poll ignores, and so still holds its place for the
  // index arithmetic in service.
  for (const Waiting& w : waiting_) fds.push_back(pollfd{w.socket.get(), POLLIN, 0});
  polled_ = waiting_.size();
}

int WaitingHeads::poll_timeout_ms(Clock::time_point now) const {
  bool any = false;
  Clock::time_point earliest{};
  for (const Waiting& w : waiting_) {
    if (!w.socket.valid()) continue;
    if (!any || w.deadline < earliest) earliest = w.deadline;
    any = true;
  }
  if (!any) return -1;
  if (earliest <= now) return 0;
  // Rounding up turns 0.4 ms into 1; rounding down would give 0 and make the caller spin until the
  // deadline.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(earliest - now).count();
  return left > 60000 ? 60000 : static_cast<int>(left);
}

void WaitingHeads::service(const std::vector<pollfd>& fds, size_t first, Clock::time_point now,
                           std::vector<ArrivedConnection>& arrived) {
  size_t kept = 0;
  for (size_t i = 0; i < waiting_.size(); ++i) {
    Waiting& w = waiting_[i];
    if (w.socket.valid()) {
      const bool fresh = i >= polled_;
      short events = 0;
      if (!fresh && first + i < fds.size()) events = fds[first + i].revents;
      if (fresh || events != 0) {
        char chunk[4096];
        const ssize_t n = ::recv(w.socket.get(), chunk, w.head.room(), MSG_DONTWAIT);
        if (n > 0) {
          // The head's time runs from its first byte.
          if (w.head.empty()) w.deadline = now + limits_.head_time;
          // The deadline is reset before this append, because afterwards the head is no longer
          // empty.
          const HeadAssembler::State state = w.head.append(chunk, static_cast<size_t>(n));
          if (state != HeadAssembler::State::Incomplete) {
            HttpResult<ReceivedHead> head = std::unexpected(kHeadTooLarge);
            if (state == HeadAssembler::State::Complete) head = w.head.take();
            arrived.push_back(ArrivedConnection{std::move(w.socket), std::move(head)});
            --live_;
          }
        } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
          w.socket.reset();  // the peer closed, or the read failed: no answer
          --live_;
        }
      }
      // A socket moved to `arrived` is invalid by now, so a head that completes is not subject to
      // this check.
      if (w.socket.valid() && now >= w.deadline) {
        w.socket.reset();  // out of time: no answer
        --live_;
      }
    }
    if (w.socket.valid()) {
      // Live entries slide down over the gaps in their old order, which keeps the longest waiting
      // first for add.
      if (kept != i) waiting_[kept] = std::move(w);
      ++kept;
    }
  }
  waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(kept), waiting_.end());
  polled_ = 0;
}

}  // namespace scrivlane::bridge
