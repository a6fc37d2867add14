#include "settings/agent_settings_file.h"

#include <cerrno>

#include <fmt/format.h>

#include "platform/app_folder.h"
#include "platform/durable_file.h"
#include "settings/settings_validation.h"

namespace scrivlane::settings {

namespace {

std::unexpected<ipc::V2CommandError> read_failed(std::string detail) {
  return std::unexpected(ipc::V2CommandError::with_detail("read-failed", std::move(detail)));
}

// Line and column of the byte at `offset` (the end of the text when past it): the line is one
// more than the line feeds before it; the column counts the bytes of its line up to and including
// it, or the bytes of the last line at the end.
std::pair<size_t, size_t> line_and_column(std::string_view text, size_t offset) {
  const bool at_end = offset >= text.size();
  const size_t end = at_end ? text.size() : offset + 1;
  size_t line = 1;
  size_t line_start = 0;
  for (size_t i = 0; i < end; ++i) {
    if (text[i] == '\n' && (at_end || i < offset)) {
      ++line;
      line_start = i + 1;
    }
  }
  if (!at_end && text[offset] == '\n') return {line, offset - line_start + 1};
  return {line, end - line_start};
}

// Walks a text without building a value and keeps where the parser stopped: the bytes it read,
// the end of the input counting as one.
struct FaultFinder {
  size_t read = 0;
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(base::Json::number_integer_t) { return true; }
  bool number_unsigned(base::Json::number_unsigned_t) { return true; }
  bool number_float(base::Json::number_float_t, const std::string&) { return true; }
  bool string(std::string&) { return true; }
  bool binary(base::Json::binary_t&) { return true; }
  bool start_object(size_t) { return true; }
  bool key(std::string&) { return true; }
  bool end_object() { return true; }
  bool start_array(size_t) { return true; }
  bool end_array() { return true; }
  bool parse_error(size_t position, const std::string&, const nlohmann::detail::exception&) {
    read = position;
    return false;
  }
};

}  // namespace

base::Result<base::Json> parse_settings_text(std::string_view text) {
  // A byte-order mark is not white space: the text fails at its first byte.
  if (text.starts_with("\xEF\xBB\xBF")) return base::fail("syntax error at line 1 column 1");
  auto parsed = base::read_json_text(text);
  if (parsed) return std::move(*parsed);
  if (parsed.error().kind != base::JsonTextError::Kind::Malformed) return base::fail(parsed.error().reason());
  // The position of the fault, from the parser's count of the bytes it read (the end of the
  // input counts as one).
  FaultFinder finder;
  (void)base::Json::sax_parse(text.begin(), text.end(), &finder);
  const size_t offset = finder.read > 0 ? finder.read - 1 : 0;
  const std::string message = offset >= text.size() ? "EOF while parsing a value" : "syntax error";
  auto [line, column] = line_and_column(text, offset);
  return base::fail(fmt::format("{} at line {} column {}", message, line, column));
}

std::expected<std::string, ipc::V2CommandError> agent_settings_path(std::string_view error_code) {
  auto path = platform::app_folder_entry(kAgentSettingsFileName);
  if (!path) return std::unexpected(ipc::V2CommandError::with_detail(error_code, path.error().text()));
  return std::move(*path);
}

std::expected<AgentSettings, ipc::V2CommandError> load_agent_settings(std::string_view path) {
  auto bytes = platform::read_file(path);
  if (!bytes) {
    if (bytes.error().is(ENOENT)) return AgentSettings{};
    return read_failed(bytes.error().text());
  }
  auto value = parse_settings_text(*bytes);
  if (!value) return read_failed(value.error().text());
  base::Result<AgentSettings> record = [&]() -> base::Result<AgentSettings> {
    if (value->is_object() && value->contains("claudeChatModel")) {
      auto legacy = read_legacy_agent_settings(*value);
      if (!legacy) return std::unexpected(std::move(legacy.error()));
      return convert_legacy_agent_settings(*legacy);
    }
    return read_agent_settings(*value);
  }();
  if (!record) return read_failed(record.error().text());
  auto valid = validate_agent_settings(std::move(*record));
  if (!valid) return read_failed(valid.error().detail.value_or(""));
  return std::move(*valid);
}

}  // namespace scrivlane::settings
