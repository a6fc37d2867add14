// The client side of the Codex app server's line protocol: one JSON object per line each way.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "base/json_reader.h"
#include "platform/child_process.h"

namespace scrivlane::engines {

struct CodexChannel;

// A failure of reading Codex's output, passed on in place of a line.
struct CodexReadFailure {
  std::string text;
  friend bool operator==(const CodexReadFailure&, const CodexReadFailure&) = default;
};

// One item of the stdout channel: a line (without its line end) or a read failure.
using CodexItem = std::variant<std::string, CodexReadFailure>;

// The receiving end of a client's stdout channel, handed over to whoever reads the engine's
// messages once the handshake is done. Dropping it tells the stdout reader to stop at its next
// line. Used by one thread.
class CodexReceiver {
 public:
  CodexReceiver() = default;
  explicit CodexReceiver(std::shared_ptr<CodexChannel> channel) : channel_(std::move(channel)) {}
  CodexReceiver(CodexReceiver&&) noexcept = default;
  CodexReceiver& operator=(CodexReceiver&& other) noexcept;
  ~CodexReceiver();

  // The next item, waiting without limit; none once the reader ended and every item was taken
  // (or when this receiver holds no channel).
  std::optional<CodexItem> receive();

 private:
  void drop();
  std::shared_ptr<CodexChannel> channel_;
};

class CodexClient {
 public:
  // Takes the child's pipes, starts the stdout reader (lines into a channel of 128) and the
  // stderr drain (both detached), sends "initialize" (id 0), waits for its answer and sends
  // "initialized". Failures: "Codex stdin unavailable", "Codex stdout unavailable", a write's error
  // text, or the wait's text.
  static std::expected<CodexClient, std::string> start(platform::ChildProcess& child);

  CodexClient(CodexClient&&) noexcept;
  CodexClient& operator=(CodexClient&&) noexcept;
  // Drops the receiver (the reader ends at its next line) and closes the child's input.
  ~CodexClient();

  // The "result" of the answer whose "id" is the integer `id`, waiting at most the answer limit
  // (15 s) in all; other lines are dropped. Failures: "Codex did not finish starting within 15
  // seconds" (also when the server closed its output), a read failure's text, an error answer's
  // "message" or "Codex startup failed", "Codex returned no result".
  std::expected<base::Json, std::string> wait_response(uint64_t id);

  // The write end of the child's input, -1 once closed or handed over.
  int stdin_fd() const { return stdin_fd_; }

  // Hand-overs for a running engine: the receiver goes to the engine's line source, the input to
  // its connection. After either, this client no longer drops or closes what it gave away, and
  // wait_response must not be called once the receiver is gone.
  CodexReceiver take_receiver() { return CodexReceiver(std::move(channel_)); }
  int take_input() { return std::exchange(stdin_fd_, -1); }

 private:
  CodexClient(int stdin_fd, std::shared_ptr<CodexChannel> channel)
      : stdin_fd_(stdin_fd), channel_(std::move(channel)) {}
  void drop();

  int stdin_fd_ = -1;
  std::shared_ptr<CodexChannel> channel_;
};

// Tests only: replaces the answer limit of wait_response; returns the previous one.
std::chrono::milliseconds set_codex_answer_limit_for_testing(std::chrono::milliseconds limit);

// The thread bodies, exposed for tests: the stdout reader sends each line (or a read failure)
// into the channel until end of file or until the receiver is gone, then closes `fd` and
// disconnects; the drain reads and discards until end of file, then closes `fd`.
void codex_stdout_reader(int fd, std::shared_ptr<CodexChannel> channel);
void codex_stderr_drain(int fd);

}  // namespace scrivlane::engines
