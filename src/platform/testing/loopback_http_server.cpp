/*
 * Runs a scripted HTTP server inside the test process. An acceptor thread hands each connection to
 * a worker thread, which does the TLS handshake if there is one, parses one request, records it
 * and plays back the next answer. The script, the recorded requests, the open sockets and the stop
 * flag are shared under one mutex, and one condition variable announces both new requests and the
 * stop. Destruction relies on an order: raise the flag and unblock all the waits, join the
 * acceptor, then join the workers, and only then free the TLS context they use.
 */
#include "platform/testing/loopback_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

namespace scrivlane::platform::testing {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char matters: std::tolower is undefined for negative values, which a
  // plain char above 0x7F can have.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// One accepted connection, plain or TLS.
struct Conn {
  int fd;
  SSL* ssl = nullptr;
};

// Loops because one call may take only part of the bytes; each pass drops what was sent. Empty
// input sends nothing and counts as success. False means the connection can't be used for the rest
// of the answer.
bool send_all(const Conn& c, std::string_view bytes) {
  while (!bytes.empty()) {
    if (c.ssl != nullptr) {
      int n = SSL_write(c.ssl, bytes.data(), static_cast<int>(bytes.size()));
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    ssize_t n = ::send(c.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Appends the next bytes of the connection to `buffer`; false when the connection ended.
bool read_more(const Conn& c, std::string& buffer) {
  char chunk[16384];
  while (true) {
    // Blocks until at least one byte arrives, so callers loop until they have what they need. A
    // clean end and an error both come back as false.
    ssize_t n = c.ssl != nullptr ? SSL_read(c.ssl, chunk, sizeof chunk) : ::recv(c.fd, chunk, sizeof chunk, 0);
    if (c.ssl == nullptr && n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<size_t>(n));
    return true;
  }
}

const char* reason_of(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 307:
      return "Temporary Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    default:
      return "Status";
  }
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (n == name) return v;
  }
  return std::nullopt;
}

void Gate::open() {
  std::lock_guard lock(mu_);
  open_ = true;
  cv_.notify_all();
}

// The predicate makes a gate that was opened before the wait return at once, and keeps spurious
// wakeups from passing. A gate never closes again.
bool Gate::wait(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return open_; });
}

ScriptedAnswer ScriptedAnswer::text(int status, std::string body, std::string content_type) {
  ScriptedAnswer a;
  a.status = status;
  // An empty content type leaves the header out altogether.
  if (!content_type.empty()) a.headers.emplace_back("Content-Type", std::move(content_type));
  a.pieces.push_back({std::move(body), {}});
  return a;
}

LoopbackHttpServer::LoopbackHttpServer() : LoopbackHttpServer(std::nullopt) {}

LoopbackHttpServer::LoopbackHttpServer(std::optional<TlsFiles> tls) {
  if (tls) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (ctx == nullptr || SSL_CTX_use_certificate_chain_file(ctx, tls->certificate.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, tls->key.c_str(), SSL_FILETYPE_PEM) != 1) {
      ERR_print_errors_fp(stderr);
      std::abort();
    }
    tls_context_ = ctx;
  }
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose. getsockname below overwrites addr with the real port, which
  // port_ then keeps in host byte order.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 64) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      ::pipe2(wake_fd_, O_CLOEXEC) != 0) {
    std::perror("loopback server");
    std::abort();
  }
  port_ = ntohs(addr.sin_port);
  // Started last, because the thread uses the listening socket and the wake pipe straight away.
  acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  {
    std::lock_guard lock(mu_);
    // Set under the lock that accept_loop holds while it registers a worker. A connection is
    // therefore either already in open_fds_ and shut down here, or closed by the acceptor when it
    // sees the flag.
    stopping_ = true;
    // Shutting down wakes workers blocked in a read or send, but leaves closing to them, so each
    // descriptor is closed once.
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    // Answers already handed out are copies that share these gates, so opening them through the
    // script also frees workers waiting now.
    for (ScriptedAnswer& a : script_) {
      if (a.hold_head) a.hold_head->open();
      if (a.hold_body) a.hold_body->open();
    }
    cv_.notify_all();
  }
  // The byte makes the wake pipe readable, which ends the acceptor's poll, as that has no timeout.
  char one = 1;
  (void)!::write(wake_fd_[1], &one, 1);
  acceptor_.join();
  // No lock is held here, since the workers need it to finish. The list can't grow any more once
  // the acceptor has been joined.
  for (std::thread& t : workers_) t.join();
  ::close(listen_fd_);
  if (tls_context_ != nullptr) SSL_CTX_free(static_cast<SSL_CTX*>(tls_context_));
  ::close(wake_fd_[0]);
  ::close(wake_fd_[1]);
}

std::string LoopbackHttpServer::base_url() const {
  return fmt::format("{}://127.0.0.1:{}", tls_context_ != nullptr ? "https" : "http", port_);
}

void LoopbackHttpServer::add(ScriptedAnswer answer) {
  std::lock_guard lock(mu_);
  script_.push_back(std::move(answer));
}

std::vector<RecordedRequest> LoopbackHttpServer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

bool LoopbackHttpServer::wait_for_requests(size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  // The count covers all requests since the server started, not just those that arrive during this
  // wait.
  return cv_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
}

ScriptedAnswer LoopbackHttpServer::next_answer() {
  std::lock_guard lock(mu_);
  if (script_.empty()) return ScriptedAnswer::text(500, "no scripted answer", "text/plain");
  // With two answers, calls use index 0, 1, 1 and so on. next_ stops at the script's size, here 2,
  // so an answer added later sits at index 2 and is the next one given.
  size_t at = std::min(next_, script_.size() - 1);
  if (next_ < script_.size()) ++next_;
  return script_[at];
}

void LoopbackHttpServer::accept_loop() {
  while (true) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked before the listening socket, so a stop wins over a connection that is ready at the
    // same time.
    if ((fds[1].revents & POLLIN) != 0) return;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mu_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    // The socket is registered and its worker started under one lock, so the destructor sees both
    // or neither.
    open_fds_.push_back(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void LoopbackHttpServer::serve(int fd) {
  // The TLS library writes to the socket without MSG_NOSIGNAL: a client that hung up must give
  // this thread an error, not the test program a SIGPIPE. A signal left pending here dies with the
  // thread.
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr);
  Conn conn{fd};
  if (tls_context_ != nullptr) {
    conn.ssl = SSL_new(static_cast<SSL_CTX*>(tls_context_));
    SSL_set_fd(conn.ssl, fd);
    if (SSL_accept(conn.ssl) != 1) {
      SSL_free(conn.ssl);
      std::lock_guard lock(mu_);
      ::close(fd);
      // Closing and unregistering happen under the same lock. Otherwise the system could reuse the
      // number and the destructor would shut down an unrelated descriptor.
      open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
      return;
    }
  }
  serve_connection(&conn);
  if (conn.ssl != nullptr) {
    SSL_shutdown(conn.ssl);
    SSL_free(conn.ssl);
  }
  std::lock_guard lock(mu_);
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
  open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
}

void LoopbackHttpServer::serve_connection(void* connection) {
  const Conn& fd = *static_cast<const Conn*>(connection);
  std::string buffer;
  RecordedRequest request;
  bool complete = false;
  // The head.
  size_t head_end;
  // Looks for the blank line that ends the head, reading more until it is found. If the client
  // leaves first, head_end stays npos and the request is dropped.
  while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
    if (!read_more(fd, buffer)) break;
  }
  if (head_end != std::string::npos) {
    std::string_view head(buffer.data(), head_end);
    size_t line_end = head.find("\r\n");
    std::string_view first = head.substr(0, line_end);
    size_t sp1 = first.find(' ');
    size_t sp2 = first.find(' ', sp1 + 1);
    request.method = std::string(first.substr(0, sp1));
    request.target = std::string(first.substr(sp1 + 1, sp2 - sp1 - 1));
    size_t content_length = 0;
    bool chunked = false;
    // line_end is the break before the next header line; it becomes npos on the last one, which
    // ends the loop. A line without a colon is skipped.
    while (line_end != std::string_view::npos) {
      size_t start = line_end + 2;
      line_end = head.find("\r\n", start);
      std::string_view line =
          head.substr(start, line_end == std::string_view::npos ? std::string_view::npos : line_end - start);
      size_t colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      std::string name = lower(trim(line.substr(0, colon)));
      std::string value(trim(line.substr(colon + 1)));
      if (name == "content-length") content_length = std::strtoull(value.c_str(), nullptr, 10);
      if (name == "transfer-encoding" && lower(value).find("chunked") != std::string::npos) chunked = true;
      request.headers.emplace_back(std::move(name), std::move(value));
    }
    // Reads may run past the head, so the body starts with what is already buffered after the four
    // bytes of the blank line.
    std::string rest = buffer.substr(head_end + 4);
    if (!chunked) {
      while (rest.size() < content_length && read_more(fd, rest)) {
      }
      complete = rest.size() >= content_length;
      request.body = rest.substr(0, content_length);
    } else {
      size_t at = 0;
      while (true) {
        size_t eol;
        while ((eol = rest.find("\r\n", at)) == std::string::npos) {
          if (!read_more(fd, rest)) break;
        }
        if (eol == std::string::npos) break;
        // The size is hexadecimal, and parsing stops at the first other character, such as the
        // semicolon before a chunk extension. For "5\r\nhello\r\n" at 0, eol is 1, 1+2+5+2 = 10
        // bytes are needed, the data starts at 3 and the next chunk at 10.
        size_t size = std::strtoull(rest.substr(at, eol - at).c_str(), nullptr, 16);
        while (rest.size() < eol + 2 + size + 2 && read_more(fd, rest)) {
        }
        if (rest.size() < eol + 2 + size + 2) break;
        request.body.append(rest, eol + 2, size);
        at = eol + 2 + size + 2;
        if (size == 0) {
          complete = true;
          break;
        }
      }
    }
  }

  // A request cut short is neither recorded nor answered, and uses up no scripted answer.
  if (complete) {
    {
      std::lock_guard lock(mu_);
      // Recorded before the answer is taken or any gate is waited at, so a test can wait for the
      // request and then open the gate.
      requests_.push_back(request);
      cv_.notify_all();
    }
    ScriptedAnswer answer = next_answer();
    // The wait's result is ignored: after the gate's default limit the answer goes out anyway.
    if (answer.hold_head) answer.hold_head->wait();
    std::string head = fmt::format("HTTP/1.1 {} {}\r\n", answer.status, reason_of(answer.status));
    for (const auto& [n, v] : answer.headers) head += fmt::format("{}: {}\r\n", n, v);
    size_t total = 0;
    for (const auto& p : answer.pieces) total += p.bytes.size();
    if (answer.shared_body) total += answer.shared_body->size();
    // A cut answer announces 100 bytes more than it sends: 20 bytes of body give a length of 120,
    // and the client sees the connection end early.
    if (answer.framing == ScriptedAnswer::Framing::Length)
      head += fmt::format("Content-Length: {}\r\n", total + (answer.cut ? 100 : 0));
    if (answer.framing == ScriptedAnswer::Framing::Chunked) head += "Transfer-Encoding: chunked\r\n";
    head += "Connection: close\r\n\r\n";
    bool ok = send_all(fd, head);
    if (ok && answer.hold_body) answer.hold_body->wait();
    for (size_t at = 0; ok && at < answer.pieces.size(); ++at) {
      const ScriptedAnswer::Piece& piece = answer.pieces[at];
      if (answer.repeat_from && at + 1 == answer.pieces.size()) {
        // piece still refers to the last piece, which is sent before the jump. With three pieces
        // and repeat_from 1, the order is 0, 1, 2, 1, 2 and so on. For repeat_from 0 the index
        // wraps around and the increment brings it back to 0.
        at = *answer.repeat_from - 1;  // the loop's step makes it the first repeated piece
        std::lock_guard lock(mu_);
        if (stopping_) break;
      }
      if (piece.delay.count() > 0) {
        std::unique_lock lock(mu_);
        // Sleeps on the condition variable rather than the clock so that the destructor can end a
        // long delay. Wakeups for new requests don't shorten it.
        if (cv_.wait_for(lock, piece.delay, [&] { return stopping_; })) break;
      }
      if (answer.framing == ScriptedAnswer::Framing::Chunked) {
        // An empty chunk would read as the end of the body, so an empty piece contributes only its
        // delay.
        if (piece.bytes.empty()) continue;
        ok = send_all(fd, fmt::format("{:x}\r\n", piece.bytes.size())) && send_all(fd, piece.bytes) &&
             send_all(fd, "\r\n");
      } else {
        ok = send_all(fd, piece.bytes);
      }
    }
    // The shared body goes out as one chunk in chunked framing; an empty one is skipped for the
    // same reason as an empty piece.
    if (ok && answer.shared_body && !answer.shared_body->empty()) {
      const std::string& body = *answer.shared_body;
      ok = answer.framing != ScriptedAnswer::Framing::Chunked || send_all(fd, fmt::format("{:x}\r\n", body.size()));
      ok = ok && send_all(fd, body) && (answer.framing != ScriptedAnswer::Framing::Chunked || send_all(fd, "\r\n"));
    }
    if (ok && answer.framing == ScriptedAnswer::Framing::Chunked && !answer.cut) send_all(fd, "0\r\n\r\n");
  }
}

}  // namespace scrivlane::platform::testing
