/*
 * Carries one streamed exchange with a provider: the request is sent and its status tested, then
 * the body is cut into lines and the lines into events, which go to the handler on the calling
 * thread. Failures travel back as plain text, and the first one ends the reading. The turn's
 * OutputClock is shared with the caller, who decides what counts as output; here it is restarted
 * only by a printed keep-alive line.
 */
#include "engines/event_stream.h"

#include <cstring>

#include "base/take_chars.h"
#include "base/utf.h"
#include "engines/engine_config.h"
#include "engines/provider_http_client.h"

namespace scrivlane::engines {

namespace {

constexpr std::string_view kDropped = "The connection dropped: ";

}  // namespace

const base::Clock& OutputClock::monotonic() { return base::monotonic_clock(); }

OutputClock turn_clock(const ApiEngineState& state) {
  return OutputClock(state.clock != nullptr ? *state.clock : OutputClock::monotonic(), state.keep_alive_interval_ms);
}

void keep_alive_check(OutputClock& clock, const LineSink& sink) {
  int64_t now = clock.clock->now_unix_ms();
  // The bound is inclusive: with an interval of 10'000 ms nothing is printed after 9'999 ms, and
  // "{}" is printed after 10'000.
  if (now - clock.last_ms >= clock.interval_ms) {
    sink.emit(base::Json::object());
    clock.last_ms = now;
  }
}

// The reader keeps a reference to `response`, which must therefore outlive it.
BodyReader body_reader(platform::HttpsResponse& response) {
  return [&response](char* buffer, size_t capacity) -> TurnResult<size_t> {
    auto n = response.read(buffer, capacity);
    if (!n) return std::unexpected(n.error().text());
    return *n;
  };
}

TurnResult<void> read_event_stream(const BodyReader& body, OutputClock& clock, const LineSink& sink,
                                   const EventHandler& handler) {
  std::string data;
  bool has_data = false;  // "data:" lines were seen since the last blank line
  std::string carry;      // the start of a line not yet ended
  char buffer[8192];

  // Handles one line without its line feed. UTF-8 is tested here and not per read, because a read
  // may end in the middle of a character. Trailing carriage returns are removed before the
  // blank-line test, so "\r\r" also ends an event.
  auto on_line = [&](std::string_view line) -> TurnResult<void> {
    if (!base::is_valid_utf8(line))
      return std::unexpected(std::string(kDropped) + "stream did not contain valid UTF-8");
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) {
      // Starts out as success, so a blank line with no data before it passes without calling the
      // handler.
      TurnResult<void> handled;
      if (has_data) handled = handler(data);
      data.clear();
      has_data = false;
      return handled;
    }
    if (line.size() >= 5 && line.starts_with("data:")) {
      std::string_view rest = line.substr(5);
      if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
      // The joining line feed depends on the text so far: "data: a" then "data:" gives "a\n",
      // while a lone "data:" leaves the text empty and yields no event.
      if (!data.empty()) data.push_back('\n');
      if (data.size() + rest.size() > kEventSizeLimit)
        return std::unexpected(std::string(kDropped) + "event larger than 64 MiB");
      data.append(rest);
      has_data = !data.empty();
      return {};
    }
    keep_alive_check(clock, sink);
    return {};
  };

  while (true) {
    auto n = body(buffer, sizeof buffer);
    if (!n) return std::unexpected(std::string(kDropped) + n.error());
    if (*n == 0) break;
    std::string_view chunk(buffer, *n);
    while (!chunk.empty()) {
      const void* found = std::memchr(chunk.data(), '\n', chunk.size());
      if (found == nullptr) {
        // Tested before the append, so an endless line cannot make `carry` grow past the limit.
        if (carry.size() + chunk.size() > kEventSizeLimit)
          return std::unexpected(std::string(kDropped) + "event larger than 64 MiB");
        carry.append(chunk);
        break;
      }
      size_t at = static_cast<size_t>(static_cast<const char*>(found) - chunk.data());
      TurnResult<void> handled;
      if (carry.empty()) {
        // A line that lies whole in the buffer is handled in place; only one that spans reads is
        // gathered in `carry`.
        handled = on_line(chunk.substr(0, at));
      } else {
        if (carry.size() + at > kEventSizeLimit)
          return std::unexpected(std::string(kDropped) + "event larger than 64 MiB");
        carry.append(chunk.substr(0, at));
        handled = on_line(carry);
        carry.clear();
      }
      if (!handled) return handled;
      chunk.remove_prefix(at + 1);
    }
  }
  // The body may end without a line feed. The rest is treated as a line first, as it may add to
  // the data handed on below.
  if (!carry.empty()) {
    if (auto handled = on_line(carry); !handled) return handled;
  }
  if (has_data) return handler(data);
  return {};
}

TurnResult<platform::HttpsResponse> send_provider_request(const platform::HttpsClient& client,
                                                          const platform::HttpsRequest& request) {
  auto response = client.send(request);
  if (!response) return std::unexpected("Request failed: " + response.error().text());
  int status = response->status();
  if (status >= 200 && status <= 299) return std::move(*response);
  bool truncated = false;
  auto body = response->read_all(65536, &truncated);
  std::string text;
  if (body) {
    std::string_view bytes = *body;
    // Without this, a character cut at 65,536 bytes would fail the UTF-8 test and the whole error
    // text would be lost.
    if (truncated) bytes = base::drop_cut_sequence(bytes);
    if (base::is_valid_utf8(bytes)) text = std::string(bytes);
  }
  // `text` is empty when the body could not be read or is not UTF-8; the status is still reported.
  return std::unexpected(provider_error_message(status, text));
}

}  // namespace scrivlane::engines
