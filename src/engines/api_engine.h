// The API engine: the mode of the application's own executable that answers one discussion over
// a provider's HTTPS interface. It reads one EngineConfig line and then one user line per turn on
// standard input and prints stream-json lines on standard output; it writes nothing to standard
// error and nothing to disk.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/json_reader.h"
#include "engines/stdout_line_reader.h"

namespace scrivlane::engines {

// Standard input read through one 8 KiB buffer for the engine's whole life.
class StdinLineReader {
 public:
  explicit StdinLineReader(int fd = 0) : reader_(fd, kReadFailure) {}

  struct End {};
  // The next line without its line feed and one carriage return before it (a last line without a
  // line feed counts, and keeps a carriage return at its end); End when nothing is left; a failure text for a line that
  // is not UTF-8
  // ("stream did not contain valid UTF-8") or a failed read. A closed descriptor is the end.
  std::variant<std::string, End, std::string_view> read_stdin_line();

 private:
  static constexpr std::string_view kReadFailure = "failed to read standard input";
  BufferedLineReader reader_;
};

// The user text of a user line: its "message"."content" as a text, or the "text" texts of the
// content array's objects joined by a blank line; none when the line is to be ignored.
std::optional<std::string> read_user_text(const base::Json& line);

// Runs the whole engine on standard input and output: 0 when standard input ended, 2 when the
// start failed. `in_fd` and `out_fd` are for tests.
int run_api_engine();
int run_api_engine(int in_fd, int out_fd);

}  // namespace scrivlane::engines
