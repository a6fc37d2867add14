// The lines the API engine prints on its standard output, one compact JSON object each, members
// in ascending byte order of their names, each flushed at once.
#pragma once

#include <functional>
#include <string_view>

#include "base/json_reader.h"

namespace scrivlane::engines {

// Where an exchange prints its lines. The engine's sink prints each value with print_json_line;
// tests record them.
class LineSink {
 public:
  explicit LineSink(std::function<void(const base::Json&)> emit) : emit_(std::move(emit)) {}
  // The sink of the engine process: print_json_line.
  static LineSink standard_output();
  void emit(const base::Json& value) const { emit_(value); }

 private:
  std::function<void(const base::Json&)> emit_;
};

// The compact text of `value` (invalid UTF-8 in a text, which no caller passes, is replaced).
std::string compact_json(const base::Json& value);

// Under the output lock, writes the compact text of `value` and a line feed to standard output
// in one write; a failed write is ignored (the engine carries on). `fd` is for tests and benchmarks.
void print_json_line(const base::Json& value, int fd = 1);

// {"event":{"delta":{"text":T,"type":"text_delta"},"type":"content_block_delta"},"type":"stream_event"}
void emit_text_delta(const LineSink& sink, std::string_view text);
// {"message":{"content":[{"input":I,"name":N,"type":"tool_use"}]},"type":"assistant"}
void emit_tool_use(const LineSink& sink, std::string_view name, const base::Json& input);
// {"message":{"content":[{"text":T,"type":"text"}]},"type":"assistant"}
void emit_assistant_text(std::string_view text, const LineSink& sink = LineSink::standard_output());
// {"is_error":false,"type":"result"}
void emit_result_line(const LineSink& sink = LineSink::standard_output());
// The failure lines: the assistant text line with `text`, then
// {"errors":[T],"is_error":true,"type":"result"}.
void provider_result_line(std::string_view text, const LineSink& sink = LineSink::standard_output());

}  // namespace scrivlane::engines
