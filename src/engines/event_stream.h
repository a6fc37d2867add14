// The pieces both provider protocols share: sending a request and testing its status, the
// server-sent-events reader of an answer's body, and the keep-alive timer of one turn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "base/time.h"
#include "engines/engine_output.h"
#include "platform/https_client.h"

namespace scrivlane::engines {

// A failure text of an exchange, shown to the writer as it is.
template <class T>
using TurnResult = std::expected<T, std::string>;

// The keep-alive timer of one turn: when the engine last printed a line that counts as output.
// Reads time from `clock` (a monotonic clock unless a test gives another).
struct OutputClock {
  static const base::Clock& monotonic();

  explicit OutputClock(const base::Clock& clock = monotonic(), int64_t interval_ms = 10'000)
      : clock(&clock), interval_ms(interval_ms), last_ms(clock.now_unix_ms()) {}

  // Notes that an output line was printed now.
  void touch() { last_ms = clock->now_unix_ms(); }

  const base::Clock* clock;
  int64_t interval_ms;
  int64_t last_ms;
};

struct ApiEngineState;
// A fresh timer of one turn of `state`, started now.
OutputClock turn_clock(const ApiEngineState& state);

// Prints the keep-alive line "{}" and restarts the clock when at least its interval has passed
// since the last output.
void keep_alive_check(OutputClock& clock, const LineSink& sink);

// The longest line, and the most data of one event, the reader takes.
inline constexpr size_t kEventSizeLimit = size_t{64} << 20;

// Gives the next bytes of a body: how many were copied, 0 at its end, or the failure text.
using BodyReader = std::function<TurnResult<size_t>(char* buffer, size_t capacity)>;
BodyReader body_reader(platform::HttpsResponse& response);

// Takes the data of one event; a failure ends the reading of the body with its text.
using EventHandler = std::function<TurnResult<void>(std::string_view data)>;

// Reads server-sent events from `body` through an 8 KiB buffer and calls `handler` with each
// complete event's data (its "data:" lines joined by line feeds) as soon as its blank line
// arrives, and once more at the end for data not yet handed on. Any other line runs
// keep_alive_check. Fails with "The connection dropped: " and the description on a read error, a
// line that is not UTF-8, or a line or event data above 64 MiB, and with the handler's failure
// when it fails (nothing more is read).
TurnResult<void> read_event_stream(const BodyReader& body, OutputClock& clock, const LineSink& sink,
                                   const EventHandler& handler);

// Sends `request` and waits for the head: a 2xx answer is returned to be streamed; any other
// status reads at most 65,536 bytes of its body (a character cut at that bound dropped) and fails
// with provider_error_message; a failure to send is "Request failed: " and its description.
TurnResult<platform::HttpsResponse> send_provider_request(const platform::HttpsClient& client,
                                                          const platform::HttpsRequest& request);

}  // namespace scrivlane::engines
