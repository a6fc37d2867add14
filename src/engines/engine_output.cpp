/*
 * Builds the JSON objects for text, tool calls and results and hands them to a LineSink. The
 * standard sink leads to print_json_line, which turns a value into one line and writes it under a
 * process-wide lock, so lines from different threads do not mix.
 */
#include "engines/engine_output.h"

#include <mutex>
#include <string>

#include "base/compact_json_lossy.h"
#include "platform/child_process.h"

namespace scrivlane::engines {

namespace {
// Built on first use, which C++ makes thread-safe. One lock serves all descriptors.
std::mutex& output_lock() {
  static std::mutex mu;
  return mu;
}
}  // namespace

LineSink LineSink::standard_output() {
  return LineSink([](const base::Json& value) { print_json_line(value); });
}

std::string compact_json(const base::Json& value) { return base::compact_json_lossy(value); }

void print_json_line(const base::Json& value, int fd) {
  // The text is finished before the lock is taken, so other threads wait only for the write.
  std::string line = compact_json(value);
  line.push_back('\n');
  std::lock_guard lock(output_lock());
  (void)platform::write_all(fd, line);
}

void emit_text_delta(const LineSink& sink, std::string_view text) {
  base::Json delta = {{"text", text}, {"type", "text_delta"}};
  sink.emit({{"event", {{"delta", std::move(delta)}, {"type", "content_block_delta"}}}, {"type", "stream_event"}});
}

void emit_tool_use(const LineSink& sink, std::string_view name, const base::Json& input) {
  base::Json block = {{"input", input}, {"name", name}, {"type", "tool_use"}};
  sink.emit({{"message", {{"content", base::Json::array({std::move(block)})}}}, {"type", "assistant"}});
}

void emit_assistant_text(std::string_view text, const LineSink& sink) {
  base::Json block = {{"text", text}, {"type", "text"}};
  sink.emit({{"message", {{"content", base::Json::array({std::move(block)})}}}, {"type", "assistant"}});
}

void emit_result_line(const LineSink& sink) { sink.emit({{"is_error", false}, {"type", "result"}}); }

// The text goes out twice, as a message and as the error, in two separate writes.
void provider_result_line(std::string_view text, const LineSink& sink) {
  emit_assistant_text(text, sink);
  sink.emit({{"errors", base::Json::array({text})}, {"is_error", true}, {"type", "result"}});
}

}  // namespace scrivlane::engines
