/*
 * Talks to a child process in lines of JSON. CodexClient::start takes over the child's pipes,
 * starts a thread that turns output lines into queued items, and goes through the handshake:
 * "initialize", its answer, then "initialized". The queue is a CodexChannel shared by the reader
 * thread and the receiving side, and each side sets a flag there when it is finished.
 * wait_response takes items with a time limit, CodexReceiver::receive without one. A second thread
 * empties the error stream.
 */
#include "engines/codex_client.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <variant>

#include "base/build_info.h"
#include "base/utf.h"
#include "engines/json_line_writer.h"
#include "engines/stdout_line_reader.h"

namespace scrivlane::engines {

// Held through shared pointers by the detached reader and the receiving side, so it outlives
// whichever ends first. mu guards the queue and both flags.
struct CodexChannel {
  using Failure = CodexReadFailure;
  using Item = CodexItem;
  // When this many items wait, the reader stops reading, so a slow receiver holds the child back
  // through the pipe instead of letting memory grow.
  static constexpr size_t kCapacity = 128;

  std::mutex mu;
  std::condition_variable cv;
  std::deque<Item> items;
  bool disconnected = false;   // the reader ended
  bool receiver_gone = false;  // the client was dropped

  // Blocks while full; false when the receiver is gone.
  bool send(Item item) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return receiver_gone || items.size() < kCapacity; });
    if (receiver_gone) return false;
    items.push_back(std::move(item));
    // Senders and receivers wait on the same condition variable; waking just one thread could pick
    // the wrong kind.
    cv.notify_all();
    return true;
  }
};

namespace {

std::atomic<int64_t> g_answer_limit_ms{15'000};
constexpr std::string_view kNoAnswer = "Codex did not finish starting within 15 seconds";

}  // namespace

std::chrono::milliseconds set_codex_answer_limit_for_testing(std::chrono::milliseconds limit) {
  return std::chrono::milliseconds(g_answer_limit_ms.exchange(limit.count()));
}

// Owns fd and closes it at the end. Runs on its own thread until the output ends, a read fails or
// the receiver is gone.
void codex_stdout_reader(int fd, std::shared_ptr<CodexChannel> channel) {
  BufferedLineReader reader(fd, "failed to read the Codex output");
  std::string line;
  while (true) {
    LineItem::Kind kind = reader.read_line_into(line);
    if (kind == LineItem::Kind::End) break;
    if (kind == LineItem::Kind::ReadError) {
      // A line that is not UTF-8 is passed on as a failure and reading goes on; a failed read
      // ends the output.
      bool bad_line = line == kNotUtf8Text;
      // The send stands first in the condition, so a failed read is queued as well before the loop
      // ends.
      if (!channel->send(CodexChannel::Failure{line}) || !bad_line) break;
      continue;
    }
    if (!channel->send(std::move(line))) break;
    // A moved-from string has unspecified content, so the next read gets a fresh one.
    line = std::string();
  }
  ::close(fd);
  std::lock_guard lock(channel->mu);
  // Set under the lock so that a waiting receiver can't miss the change between testing and
  // sleeping. Items queued before it can still be received.
  channel->disconnected = true;
  channel->cv.notify_all();
}

// Reads and discards the error stream, because a full pipe would block the child. A line that is
// not UTF-8 doesn't stop it; the end or a failed read does.
void codex_stderr_drain(int fd) {
  BufferedLineReader reader(fd, "failed to read the Codex errors");
  std::string line;
  while (true) {
    LineItem::Kind kind = reader.read_line_into(line);
    if (kind == LineItem::Kind::End || (kind == LineItem::Kind::ReadError && line != kNotUtf8Text)) break;
  }
  ::close(fd);
}

// Once the client exists, a failed return destroys it, which closes the input pipe and releases
// the reader. The child itself is left to the caller.
std::expected<CodexClient, std::string> CodexClient::start(platform::ChildProcess& child) {
  int in = child.release_stdin();
  if (in < 0) return std::unexpected("Codex stdin unavailable");
  int out = child.release_stdout();
  // No object owns the input descriptor yet, so this path has to close it by hand.
  if (out < 0) {
    ::close(in);
    return std::unexpected("Codex stdout unavailable");
  }
  // A missing error stream is no failure; there is then nothing to drain.
  if (int err = child.release_stderr(); err >= 0) std::thread(codex_stderr_drain, err).detach();
  auto channel = std::make_shared<CodexChannel>();
  std::thread(codex_stdout_reader, out, channel).detach();
  CodexClient client(in, std::move(channel));

  base::Json info = {{"name", "scrivlane"}, {"title", "Scrivlane"}, {"version", base::kAppVersion}};
  base::Json initialize = {{"id", 0}, {"method", "initialize"}, {"params", {{"clientInfo", std::move(info)}}}};
  if (auto w = write_json_line(client.stdin_fd_, initialize); !w) return std::unexpected(w.error().text());
  if (auto answer = client.wait_response(0); !answer) return std::unexpected(std::move(answer.error()));
  // Carries no id, as it is a notification, so no answer is awaited. It may be sent only after
  // "initialize" was answered.
  base::Json initialized = {{"method", "initialized"}, {"params", base::Json::object()}};
  if (auto w = write_json_line(client.stdin_fd_, initialized); !w) return std::unexpected(w.error().text());
  return client;
}

// The source is left with -1 and no channel, so its destructor closes nothing.
CodexClient::CodexClient(CodexClient&& other) noexcept
    : stdin_fd_(std::exchange(other.stdin_fd_, -1)), channel_(std::move(other.channel_)) {}

CodexClient& CodexClient::operator=(CodexClient&& other) noexcept {
  if (this != &other) {
    // Closes the old descriptor and releases the old reader before both members are overwritten.
    drop();
    stdin_fd_ = std::exchange(other.stdin_fd_, -1);
    channel_ = std::move(other.channel_);
  }
  return *this;
}

namespace {

// Tells the reader that nobody receives any more: it stops at its next line.
void release_channel(std::shared_ptr<CodexChannel>& channel) {
  if (channel) {
    std::lock_guard lock(channel->mu);
    channel->receiver_gone = true;
    channel->items.clear();
    channel->cv.notify_all();
  }
  // Comes after the lock's scope, since dropping the last reference destroys the mutex, which must
  // not be locked then.
  channel.reset();
}

}  // namespace

CodexReceiver& CodexReceiver::operator=(CodexReceiver&& other) noexcept {
  if (this != &other) {
    drop();
    channel_ = std::move(other.channel_);
  }
  return *this;
}

CodexReceiver::~CodexReceiver() { drop(); }

void CodexReceiver::drop() { release_channel(channel_); }

// Waits without a time limit. Gives none once the reader has ended and the queue is empty, or when
// there is no channel.
std::optional<CodexItem> CodexReceiver::receive() {
  if (!channel_) return std::nullopt;
  std::unique_lock lock(channel_->mu);
  channel_->cv.wait(lock, [&] { return !channel_->items.empty() || channel_->disconnected; });
  if (channel_->items.empty()) return std::nullopt;
  CodexItem item = std::move(channel_->items.front());
  channel_->items.pop_front();
  // Wakes a reader that waits for room in the queue.
  channel_->cv.notify_all();
  return item;
}

CodexClient::~CodexClient() { drop(); }

// Leaves the client empty, so a second call, such as the destructor's after a move, has no effect.
void CodexClient::drop() {
  release_channel(channel_);
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  stdin_fd_ = -1;
}

std::expected<base::Json, std::string> CodexClient::wait_response(uint64_t id) {
  // Fixed once for the whole wait, so unrelated lines don't extend it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_answer_limit_ms.load());
  while (true) {
    CodexChannel::Item item;
    {
      // The lock covers only the taking of one item; parsing happens outside it, so the reader can
      // go on queuing.
      std::unique_lock lock(channel_->mu);
      if (!channel_->cv.wait_until(lock, deadline,
                                   [&] { return !channel_->items.empty() || channel_->disconnected; })) {
        return std::unexpected(std::string(kNoAnswer));
      }
      if (channel_->items.empty()) return std::unexpected(std::string(kNoAnswer));
      item = std::move(channel_->items.front());
      channel_->items.pop_front();
      channel_->cv.notify_all();
    }
    // Any queued failure ends the wait, even one for a single line that is not UTF-8.
    if (auto* failure = std::get_if<CodexChannel::Failure>(&item)) return std::unexpected(failure->text);
    std::optional<base::Json> value = base::parse_json(std::get<std::string>(item));
    // Lines passed over here and below are gone from the queue and reach no later receiver.
    if (!value || !value->is_object()) continue;
    auto got = value->find("id");
    if (got == value->end() || !got->is_number_integer() || got->is_number_float()) continue;
    // The sign is tested before the cast, since -1 would otherwise become the largest uint64_t and
    // could match such an id.
    if (got->is_number_unsigned() ? got->get<uint64_t>() != id
                                  : (got->get<int64_t>() < 0 || static_cast<uint64_t>(got->get<int64_t>()) != id))
      continue;
    // Looked at before "result", so an answer holding both counts as failed.
    if (auto error = value->find("error"); error != value->end()) {
      if (error->is_object()) {
        auto message = error->find("message");
        if (message != error->end() && message->is_string()) return std::unexpected(message->get<std::string>());
      }
      return std::unexpected(std::string("Codex startup failed"));
    }
    if (auto result = value->find("result"); result != value->end()) return *result;
    return std::unexpected(std::string("Codex returned no result"));
  }
}

}  // namespace scrivlane::engines
