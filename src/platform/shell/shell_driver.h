// The JSON-lines driver of the headless shell: the page, the user and the system speak to the
// shell through lines on an input stream, and everything the shell reports goes out as lines on an
// output stream (the line forms are listed in headless_shell.h).
//
// Input lines, one JSON object each, told apart by "type":
//   {"type":"invoke","id":ID,"cmd":NAME,"args":{...},"window":"main","webview":"main"}
//       window and webview default to "main", args to {}; ID is any JSON value, echoed back
//   {"type":"page-load","event":"started"|"finished","url":URL,"webview":"main"}
//   {"type":"set-url","url":URL|null,"webview":"main"}
//   {"type":"window","event":"close-requested"|"destroyed"|"focused"|"blurred","window":"main"}
//   {"type":"menu","id":ITEM}
//   {"type":"minimize","window":"main"}
//   {"type":"reopen"}
//   {"type":"clipboard","text":TEXT|null}
//   {"type":"eval-fails","value":BOOL}
//   {"type":"exit"}              a quit request of the user
// A line that does not read is answered {"type":"error","line":N,"reason":TEXT} and skipped: among
// them a line that is not exactly one JSON value, one nested deeper than base::kJsonDepthLimit
// levels ("line nested deeper than 512 levels") and one holding a NUL byte ("line holds a NUL
// byte"), wherever it is.
// End of input is a quit request like any other: the application may hold it back.
#pragma once

#include <condition_variable>
#include <deque>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>

#include "base/named_thread.h"
#include "platform/shell/headless_shell.h"

namespace scrivlane::platform {

// Queues output lines and writes them, each followed by "\n" and a flush, on a writer thread of
// its own, so that a shell operation never waits for the output stream. A line's parts are
// written one after another from their own buffers; a long part's buffer is handed to the text
// buffer pool once written (base/text_buffer_pool.h), for the next long reply to be written into.
class LineWriter {
 public:
  // A writer with its thread "shell-output" running, or the system's refusal to start it.
  static base::OsResult<std::unique_ptr<LineWriter>> start(std::ostream& out);
  ~LineWriter();  // writes what is queued, then stops

  void write(OutputLine line);
  // Waits until every queued line has been written.
  void flush();

 private:
  explicit LineWriter(std::ostream& out) : out_(out) {}
  void loop();
  std::ostream& out_;
  // Guards queue_, stop_ and writing_ (cv_ waits on it); lines are written with it released.
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<OutputLine> queue_;
  bool stop_ = false;
  bool writing_ = false;
  base::NamedThread thread_;
};

// Reads one input line and hands it to `shell`. Returns the reason when the line does not read.
std::optional<std::string> drive_line(HeadlessShell& shell, std::string_view line);

// Starts a detached reader thread that feeds every line of `in` to `shell` and asks the shell to
// quit at the end of input. The stream must outlive the process's use of it (standard input).
// Fails, reading nothing, when the thread cannot be started.
base::OsResult<void> start_input_reader(std::shared_ptr<HeadlessShell> shell, std::istream& in);

}  // namespace scrivlane::platform
