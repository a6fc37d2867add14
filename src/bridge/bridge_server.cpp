/*
 * Accepts connections, waits for their request heads and serves one request on each. The accept
 * loop hands a connection whose head arrived to the pool if it can claim a slot, and otherwise
 * answers 503 itself. A connection thread then goes through parsing, checks, body, turn, handler
 * and answer, and a refusal at one step skips the rest. Connection threads share the config, its
 * turnstile and the handler. BridgeServer runs the loop on its own thread and ends it by setting a
 * flag and then shutting the listener down.
 */
#include "bridge/bridge_server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <ctime>
#include <optional>
#include <vector>

#include "base/utf.h"
#include "bridge/connection_pool.h"
#include "bridge/http_body.h"
#include "bridge/http_head.h"
#include "bridge/http_response.h"
#include "bridge/request_checks.h"
#include "bridge/waiting_heads.h"

namespace scrivlane::bridge {

namespace {

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// Splits the time into seconds and microseconds: 1500 ms becomes 1 s and 500,000 us. Zero would
// mean no timeout at all.
void set_send_timeout(int fd, std::chrono::milliseconds time) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(time.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((time.count() % 1000) * 1000);
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Sleeps `ms` milliseconds; an interrupted sleep continues for the rest of the time.
void pause_ms(long ms) {
  timespec left{ms / 1000, (ms % 1000) * 1000000L};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// A taken turn ticket, released on every path that ends the connection.
class TicketHold {
 public:
  // Construction takes the ticket and so fixes the place in the order; wait_turn then blocks until
  // that place comes up.
  explicit TicketHold(BridgeTurnstile& turnstile) : turnstile_(turnstile), ticket_(turnstile.take_ticket()) {}
  ~TicketHold() { turnstile_.release(ticket_); }
  // A copy would release the same ticket a second time.
  TicketHold(const TicketHold&) = delete;
  TicketHold& operator=(const TicketHold&) = delete;
  void wait_turn() { turnstile_.wait_turn(ticket_); }

 private:
  BridgeTurnstile& turnstile_;
  uint64_t ticket_;
};

// Steps from the arrived head to the handler's answer; a refusal answers or closes.
HttpResult<BridgeReply> serve_request(int fd, SocketSource& source, HttpResult<ReceivedHead>& received,
                                      const BridgeServerConfig& config, const BridgeHandler& handler,
                                      const BridgeLimits& limits, std::optional<TicketHold>& ticket) {
  if (!received) return std::unexpected(received.error());
  auto head = parse_http_head(received->head());
  if (!head) return std::unexpected(head.error());
  auto plan = check_bridge_request(*head, config, limits);
  if (!plan) return std::unexpected(plan.error());
  // The interim answer goes out only after the checks, so a refused request is not invited to send
  // its body.
  if (plan->expects_continue && plan->framing != BodyFraming::None) {
    if (!send_all(fd, kContinue)) return std::unexpected(HttpRefusal::close());
  }
  BridgeRequest request;
  if (plan->framing == BodyFraming::Length) {
    // rest() is what arrived together with the head; those bytes belong before anything still to
    // be read from the socket.
    auto body = read_content_length_body(received->rest(), source, plan->length);
    if (!body) return std::unexpected(body.error());
    request.body = std::move(*body);
  } else if (plan->framing == BodyFraming::Chunked) {
    auto body = read_chunked_body(received->rest(), source, limits);
    if (!body) return std::unexpected(body.error());
    request.body = std::move(*body);
  }
  if (!base::is_valid_utf8(request.body)) return std::unexpected(HttpRefusal{400, "body is not utf-8"});
  // The head's bytes are not needed while the handler runs.
  std::string().swap(received->buffer);
  // Decided before method and target are moved out of `head`.
  const bool turn = is_route_turn(head->method, head->target);
  request.method = std::move(head->method);
  request.target = std::move(head->target);
  head->headers = {};
  // The turn is taken once the whole request is here, so that a body sent slowly holds up no
  // other request: the turns go in the order the requests were complete.
  if (turn) {
    // The ticket lives in the caller, so it is still held when this function returns, whether the
    // handler answered or threw.
    ticket.emplace(*config.turnstile);
    ticket->wait_turn();
  }
  try {
    return handler(request);
  } catch (...) {
    return BridgeReply{500, error_body("internal error")};
  }
}

// Answers 503 {"error": "busy"} on the accept thread, without reading the request further.
void answer_busy(SocketFd socket) {
  // The accept thread does this itself and serves nobody else meanwhile, so the times are much
  // shorter than on a connection thread.
  set_send_timeout(socket.get(), std::chrono::milliseconds(1000));
  if (write_http_response(socket.get(), 503, error_body("busy"))) {
    drain_and_close(std::move(socket), std::chrono::milliseconds(50), 16384);
  }
}

}  // namespace

void handle_bridge_connection(ArrivedConnection connection, const BridgeServerConfig& config,
                              const BridgeHandler& handler, const BridgeLimits& limits) {
  const Deadline deadline = std::chrono::steady_clock::now() + limits.request_time;
  SocketFd socket = std::move(connection.socket);
  const int fd = socket.get();
  int one = 1;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  set_send_timeout(fd, limits.request_time);

  // One deadline covers all reads of the body; a peer that sends a byte now and then does not
  // extend it.
  SocketSource source(fd, deadline);
  std::optional<TicketHold> ticket;
  HttpResult<BridgeReply> outcome = serve_request(fd, source, connection.head, config, handler, limits, ticket);
  // Released before the answer is written, so a client that reads slowly does not hold up the next
  // turn.
  ticket.reset();
  BridgeReply reply;
  if (outcome) {
    reply = std::move(*outcome);
  } else if (outcome.error().answered()) {
    reply = BridgeReply{outcome.error().status, error_body(outcome.error().message)};
  } else {
    return;  // closed without an answer
  }
  set_send_timeout(fd, limits.request_time);
  if (write_http_response(fd, reply.status, reply.value)) {
    // Closing with unread input can make TCP reset the connection and lose the answer on its way,
    // so what the peer still sends is read off first, within limits.
    drain_and_close(std::move(socket), std::chrono::milliseconds(200), 65536);
  }
}

void run_bridge_accept_loop(std::string_view token, BridgeHandler handler, int listener, const BridgeLimits& limits,
                            const std::atomic<bool>* stop) {
  sockaddr_storage own{};
  socklen_t own_len = sizeof own;
  if (::getsockname(listener, reinterpret_cast<sockaddr*>(&own), &own_len) != 0) return;
  // The port becomes part of the accepted Host values, so it is read back from the socket; that
  // also works for a listener bound to port 0.
  uint16_t port = 0;
  if (own.ss_family == AF_INET) {
    port = ntohs(reinterpret_cast<const sockaddr_in*>(&own)->sin_port);
  } else if (own.ss_family == AF_INET6) {
    port = ntohs(reinterpret_cast<const sockaddr_in6*>(&own)->sin6_port);
  } else {
    return;
  }
  // The loop waits in poll, never in accept: the listener does not block.
  const int listener_flags = ::fcntl(listener, F_GETFL);
  // A connection can vanish between poll and accept. A blocking accept would then hold up the
  // waiting heads too.
  if (listener_flags < 0 || ::fcntl(listener, F_SETFL, listener_flags | O_NONBLOCK) != 0) return;
  const auto config = std::make_shared<const BridgeServerConfig>(token, port);
  const auto shared_handler = std::make_shared<const BridgeHandler>(std::move(handler));
  ConnectionPool pool(limits.max_connections, [config, shared_handler, limits](ArrivedConnection connection) {
    handle_bridge_connection(std::move(connection), *config, *shared_handler, limits);
  });
  WaitingHeads waiting(limits);
  std::vector<pollfd> fds;
  std::vector<ArrivedConnection> arrived;

  for (;;) {
    fds.clear();
    // Entry 0 is the listener and the waiting heads follow, which is why service gets 1 as its
    // offset below.
    fds.push_back(pollfd{listener, POLLIN, 0});
    waiting.poll_fds(fds);
    // After an interrupted poll the round goes on with the listener's revents still 0: nothing is
    // accepted, and the waiting heads are still serviced.
    if (::poll(fds.data(), fds.size(), waiting.poll_timeout_ms(std::chrono::steady_clock::now())) < 0 &&
        errno != EINTR) {
      pause_ms(50);
      continue;
    }
    const auto now = std::chrono::steady_clock::now();
    bool accept_failed = false;
    // A few connections per round, so that the waiting heads are read between them.
    for (int n = 0; n < 16 && fds[0].revents != 0; ++n) {
      sockaddr_storage peer{};
      socklen_t peer_len = sizeof peer;
      const int accepted = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &peer_len, SOCK_CLOEXEC);
      if (accepted < 0 && errno == EINTR) continue;
      if (accepted < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (accepted < 0 || (peer.ss_family != AF_INET && peer.ss_family != AF_INET6)) {
        if (accepted >= 0) ::close(accepted);
        accept_failed = true;
        break;
      }
      waiting.add(SocketFd(accepted), now);
    }
    // Runs after a failed accept as well, so heads that are complete by now are still served
    // before the loop can end.
    waiting.service(fds, 1, now, arrived);
    for (ArrivedConnection& connection : arrived) {
      if (pool.try_claim()) {
        pool.hand_over(std::move(connection));
      } else {
        answer_busy(std::move(connection.socket));
      }
    }
    arrived.clear();
    if (accept_failed) {
      if (stop != nullptr && stop->load()) break;
      pause_ms(50);
    }
  }
  pool.stop_and_join();
}

base::Result<std::unique_ptr<BridgeServer>> BridgeServer::start(std::string token, BridgeHandler handler,
                                                                SocketFd listener, BridgeLimits limits) {
  std::unique_ptr<BridgeServer> server(new BridgeServer());
  server->listener_ = std::move(listener);
  const int fd = server->listener_.get();
  // The thread gets a bare descriptor and a pointer into the server. Both stay valid because the
  // server lives on the heap and stop joins the thread before closing the listener.
  const std::atomic<bool>* stop = &server->stopping_;
  auto started = base::NamedThread::start(
      "varek-bridge-accept", [token = std::move(token), handler = std::move(handler), fd, limits, stop]() mutable {
        run_bridge_accept_loop(token, std::move(handler), fd, limits, stop);
      });
  if (!started) return base::fail(started.error().text());
  server->accept_thread_ = std::move(*started);
  return server;
}

BridgeServer::~BridgeServer() { stop(); }

void BridgeServer::stop() {
  // Makes a second stop, or the destructor after an explicit stop, do nothing.
  if (!accept_thread_.joinable()) return;
  // Set before the shutdown, so that the accept failing because of it already finds the flag.
  stopping_.store(true);
  ::shutdown(listener_.get(), SHUT_RDWR);
  accept_thread_.join();
  // Closed only after the join; until then the loop uses the number, which the system could give
  // to another file.
  listener_.reset();
}

}  // namespace scrivlane::bridge
