/*
 * Drives a headless shell over text streams: JSON lines come in on one thread and output lines
 * leave on another. The reader hands each non-empty line to the dispatcher, which checks it and
 * calls the shell; a refused line is reported back with its number. Answers to invocations are
 * assembled as JSON text and reported through the shell. The line writer keeps a queue under one
 * mutex and one condition variable, so callers do not wait for the stream unless they flush.
 */
#include "platform/shell/shell_driver.h"

#include <istream>
#include <ostream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/compact_json_lossy.h"
#include "base/json_reader.h"
#include "base/text_buffer_pool.h"

namespace scrivlane::platform {

using nlohmann::json;

base::OsResult<std::unique_ptr<LineWriter>> LineWriter::start(std::ostream& out) {
  std::unique_ptr<LineWriter> writer(new LineWriter(out));
  // The thread keeps a plain pointer to the writer. It stays valid when the owning pointer is
  // moved, and the destructor joins before the members go away.
  auto thread = base::NamedThread::start("shell-output", [w = writer.get()] { w->loop(); });
  if (!thread) return std::unexpected(std::move(thread.error()));
  writer->thread_ = std::move(*thread);
  return writer;
}

LineWriter::~LineWriter() {
  {
    std::lock_guard lock(mu_);
    // Set under the mutex, so the loop cannot miss it between testing its condition and going to
    // sleep.
    stop_ = true;
  }
  cv_.notify_all();
  // Lines still queued are written first, because the loop returns only on an empty queue.
  thread_.join();
}

void LineWriter::write(OutputLine line) {
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(line));
  }
  // The loop and the callers of flush wait on the same variable; waking a single waiter could pick
  // a flush and leave the loop asleep.
  cv_.notify_all();
}

void LineWriter::flush() {
  std::unique_lock lock(mu_);
  // An empty queue is not enough: the loop takes a whole batch out before writing it, so with
  // three lines in progress the queue is already empty while writing_ is still true.
  cv_.wait(lock, [&] { return queue_.empty() && !writing_; });
}

void LineWriter::loop() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
    // Reached with an empty queue only when stop_ is set.
    if (queue_.empty()) return;
    std::deque<OutputLine> batch;
    // Taking everything at once keeps the order of the lines and needs one stream flush per batch.
    batch.swap(queue_);
    writing_ = true;
    // The stream may block, so it is written without the mutex and writers can go on queueing.
    lock.unlock();
    for (OutputLine& l : batch) {
      out_.write(l.head.data(), static_cast<std::streamsize>(l.head.size()));
      out_.write(l.body.data(), static_cast<std::streamsize>(l.body.size()));
      out_.write(l.tail.data(), static_cast<std::streamsize>(l.tail.size()));
      out_.put('\n');
    }
    out_.flush();
    for (OutputLine& l : batch) {
      base::give_back_text_buffer(std::move(l.head));
      base::give_back_text_buffer(std::move(l.body));
    }
    batch.clear();
    lock.lock();
    // Cleared under the mutex after the stream flush, so a waiting flush returns only once its
    // lines have been handed to the stream.
    writing_ = false;
    cv_.notify_all();
  }
}

namespace {

// Reads an optional text member; `fallback` when absent. Fails when present and not a string.
std::optional<std::string> text_member(const json& obj, const char* name, std::string fallback, std::string& err) {
  auto it = obj.find(name);
  if (it == obj.end()) return fallback;
  // A null counts as present: {"window":null} is an error and does not select the fallback.
  if (!it->is_string()) {
    err = fmt::format("member {} must be a string", name);
    return std::nullopt;
  }
  return it->get<std::string>();
}

}  // namespace

// Returns nothing when the line was accepted, otherwise the reason for refusing it. Members are
// checked before the shell is called, so a refused line has no effect on the shell. Acceptance
// says nothing about the outcome of an invocation, which arrives through its responder.
std::optional<std::string> drive_line(HeadlessShell& shell, std::string_view line) {
  // One bounded JSON value: a deeper one would overflow the stack of whoever copies or writes it
  // (the reply echoes the id), and a NUL byte would hide the rest of the line from the reader.
  auto read = base::read_json_text(line);
  if (!read) {
    switch (read.error().kind) {
      case base::JsonTextError::Kind::NulByte:
      case base::JsonTextError::Kind::TooDeep:
        return "line " + read.error().reason();
      case base::JsonTextError::Kind::Malformed:
        break;
    }
    return "line is not JSON";
  }
  json msg = std::move(*read);
  if (!msg.is_object()) return "line is not a JSON object";
  auto type_it = msg.find("type");
  if (type_it == msg.end() || !type_it->is_string()) return "line has no text member type";
  const std::string type = type_it->get<std::string>();
  std::string err;

  if (type == "invoke") {
    auto cmd = msg.find("cmd");
    if (cmd == msg.end() || !cmd->is_string()) return "invoke needs a text member cmd";
    // Any JSON value will do as id; it is only echoed, so the sender can match the answer to its
    // call.
    auto id_it = msg.find("id");
    if (id_it == msg.end()) return "invoke needs a member id";
    json args = json::object();
    if (auto a = msg.find("args"); a != msg.end()) {
      if (!a->is_object()) return "member args must be an object";
      args = *a;
    }
    auto window = text_member(msg, "window", "main", err);
    if (!window) return err;
    auto webview = text_member(msg, "webview", "main", err);
    if (!webview) return err;
    // Turned into text now, because the responder may run after the parsed message is gone.
    std::string id_text = base::compact_json_lossy(*id_it);
    Invocation inv;
    inv.command = cmd->get<std::string>();
    inv.args = std::move(args);
    inv.window_label = *window;
    inv.webview_label = *webview;
    // The responder does not keep the shell alive, so the shell must outlive a pending answer.
    HeadlessShell* sh = &shell;
    inv.responder = Responder([sh, id_text](InvokeAnswer a) {
      // The answer's JSON is spliced in unparsed and must be one complete value: id 7 with the
      // answer true gives {"type":"response","id":7,"ok":true,"value":true}.
      std::string head = R"({"type":"response","id":)" + id_text;
      head += a.ok ? R"(,"ok":true,"value":)" : R"(,"ok":false,"error":)";
      // The answer's text goes out from the buffer its command wrote it into.
      sh->report(OutputLine(std::move(head), std::move(a.json), "}"));
    });
    shell.invoke(std::move(inv));
    return std::nullopt;
  }
  if (type == "page-load") {
    // A missing event becomes the empty text, which matches neither name and is refused below.
    auto ev = text_member(msg, "event", "", err);
    if (!ev) return err;
    PageLoadKind kind;
    if (*ev == "started") {
      kind = PageLoadKind::Started;
    } else if (*ev == "finished") {
      kind = PageLoadKind::Finished;
    } else {
      return "page-load event must be started or finished";
    }
    auto url = text_member(msg, "url", "", err);
    if (!url) return err;
    auto webview = text_member(msg, "webview", "main", err);
    if (!webview) return err;
    shell.page_load(*webview, kind, *url);
    return std::nullopt;
  }
  if (type == "set-url") {
    auto webview = text_member(msg, "webview", "main", err);
    if (!webview) return err;
    auto u = msg.find("url");
    // The member is required even to clear the URL: null means none, while leaving it out is an
    // error.
    if (u == msg.end() || !(u->is_string() || u->is_null())) return "set-url needs a member url (text or null)";
    shell.set_webview_url(*webview, u->is_null() ? std::nullopt : std::optional(u->get<std::string>()));
    return std::nullopt;
  }
  if (type == "window") {
    auto window = text_member(msg, "window", "main", err);
    if (!window) return err;
    auto ev = text_member(msg, "event", "", err);
    if (!ev) return err;
    WindowEventKind kind;
    if (*ev == "close-requested") {
      kind = WindowEventKind::CloseRequested;
    } else if (*ev == "destroyed") {
      kind = WindowEventKind::Destroyed;
    } else if (*ev == "focused") {
      kind = WindowEventKind::Focused;
    } else if (*ev == "blurred") {
      kind = WindowEventKind::Blurred;
    } else {
      return "unknown window event";
    }
    shell.window_event(*window, kind);
    return std::nullopt;
  }
  if (type == "menu") {
    auto id = msg.find("id");
    if (id == msg.end() || !id->is_string()) return "menu needs a text member id";
    shell.menu_select(id->get<std::string>());
    return std::nullopt;
  }
  if (type == "minimize") {
    auto window = text_member(msg, "window", "main", err);
    if (!window) return err;
    shell.minimize(*window);
    return std::nullopt;
  }
  if (type == "reopen") {
    shell.reopen();
    return std::nullopt;
  }
  if (type == "clipboard") {
    auto t = msg.find("text");
    if (t == msg.end() || !(t->is_string() || t->is_null())) return "clipboard needs a member text (text or null)";
    shell.set_clipboard(t->is_null() ? std::nullopt : std::optional(t->get<std::string>()));
    return std::nullopt;
  }
  if (type == "eval-fails") {
    auto v = msg.find("value");
    if (v == msg.end() || !v->is_boolean()) return "eval-fails needs a boolean member value";
    shell.set_eval_fails(v->get<bool>());
    return std::nullopt;
  }
  if (type == "exit") {
    shell.request_exit();
    return std::nullopt;
  }
  return fmt::format("unknown line type {}", type);
}

// The thread shares ownership of the shell but holds the stream by reference, so the stream must
// outlive the detached thread.
base::OsResult<void> start_input_reader(std::shared_ptr<HeadlessShell> shell, std::istream& in) {
  auto reader = base::NamedThread::start("shell-input", [shell = std::move(shell), &in] {
    std::string line;
    size_t n = 0;
    while (std::getline(in, line)) {
      // Counted before blank lines are skipped, so the reported number is the position in the
      // input: a bad line after one blank line is number 2.
      ++n;
      if (line.empty()) continue;
      if (auto reason = drive_line(*shell, line)) {
        // Through the main thread, so the error keeps its place among the answers.
        std::string out = base::compact_json_lossy(json{{"type", "error"}, {"line", n}, {"reason", *reason}});
        shell->run_on_main([s = shell.get(), out = std::move(out)]() mutable { s->report(std::move(out)); });
      }
    }
    // The end of the input asks for an exit just as an "exit" line does.
    shell->request_exit();
  });
  if (!reader) return std::unexpected(std::move(reader.error()));
  // Detached because the thread may sit in a blocking read, and a join would then wait for input
  // that may never come.
  reader->detach();
  return {};
}

}  // namespace scrivlane::platform
