// A loopback HTTP/1.1 server for tests: listens on 127.0.0.1 at a port the system picks, records
// every request it reads and answers each with the next scripted answer (the last one again when
// the script ran out). One connection carries one exchange and is closed after it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace scrivlane::platform::testing {

struct RecordedRequest {
  std::string method;
  std::string target;                                        // the request target, e.g. "/v1/messages"
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case, in order
  std::string body;

  // The value of the first header named `name` (lower case), if any.
  std::optional<std::string> header(std::string_view name) const;
};

// A gate a scripted answer waits at until the test opens it.
class Gate {
 public:
  void open();
  // Waits until open (or `limit` passed); true when opened.
  bool wait(std::chrono::milliseconds limit = std::chrono::seconds(30));

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

struct ScriptedAnswer {
  enum class Framing {
    Length,   // "Content-Length" of the whole body
    Chunked,  // "Transfer-Encoding: chunked", one chunk per piece
    Close,    // no length: the body ends when the server closes
  };
  struct Piece {
    std::string bytes;
    std::chrono::milliseconds delay{0};  // waited before the piece is sent
  };

  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<Piece> pieces;
  // A large body sent after the pieces, shared by the copies of the answer.
  std::shared_ptr<const std::string> shared_body;
  Framing framing = Framing::Length;
  // Close the connection after the pieces without ending the body properly (a length that is
  // not reached, or no last chunk).
  bool cut = false;
  // When set, the pieces from this one on are sent again and again, without end, until the client
  // goes away or the server stops (use a framing other than Length).
  std::optional<size_t> repeat_from;
  // Waited at before the head is sent (a stalled head) and before the first piece (a stalled body).
  std::shared_ptr<Gate> hold_head;
  std::shared_ptr<Gate> hold_body;

  // An answer with `body` in one piece.
  static ScriptedAnswer text(int status, std::string body, std::string content_type = "application/json");
};

// A certificate chain file and its key (PEM), for a server that speaks TLS.
struct TlsFiles {
  std::string certificate;
  std::string key;
};

class LoopbackHttpServer {
 public:
  // Starts listening; aborts the test program when no socket can be had (or, with `tls`, when the
  // certificate or key cannot be loaded). With `tls` every connection is TLS.
  LoopbackHttpServer();
  explicit LoopbackHttpServer(std::optional<TlsFiles> tls);
  // Stops accepting, opens every gate it holds and joins its threads.
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  uint16_t port() const { return port_; }
  // "http://127.0.0.1:PORT", or "https://…" for a TLS server.
  std::string base_url() const;

  // Appends an answer to the script.
  void add(ScriptedAnswer answer);
  // The requests read so far, in the order they were completed.
  std::vector<RecordedRequest> requests() const;
  // Waits until at least `count` requests were read; true when they were.
  bool wait_for_requests(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

 private:
  void accept_loop();
  void serve(int fd);
  void serve_connection(void* connection);
  ScriptedAnswer next_answer();

  void* tls_context_ = nullptr;  // SSL_CTX of a TLS server
  int listen_fd_ = -1;
  int wake_fd_[2] = {-1, -1};
  uint16_t port_ = 0;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<ScriptedAnswer> script_;
  size_t next_ = 0;
  std::vector<RecordedRequest> requests_;
  std::vector<std::thread> workers_;
  std::vector<int> open_fds_;
  bool stopping_ = false;
  std::thread acceptor_;
};

}  // namespace scrivlane::platform::testing
