/*
 * Turns window states into JSON text and back. Reading goes from file to text to one record per
 * window, and a failure at any stage shrinks the result instead of raising an error. Writing
 * builds the whole text first and hands it to the caller's replacer, whose result is passed on.
 */
#include "platform/shell/window_state_file.h"

#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/json_reader.h"
#include "platform/durable_file.h"

namespace scrivlane::platform {

namespace {

using nlohmann::json;

std::optional<int> read_int(const json& record, const char* name, int min) {
  auto it = record.find(name);
  if (it == record.end() || !it->is_number_integer()) return std::nullopt;
  // Read as 64 bits so the range is checked before narrowing: 4294967296 is refused here, where a
  // plain cast to int would give 0.
  const auto value = it->get<int64_t>();
  if (value < min || value > std::numeric_limits<int>::max()) return std::nullopt;
  return static_cast<int>(value);
}

std::optional<WindowGeometry> read_geometry(const json& record) {
  if (!record.is_object()) return std::nullopt;
  WindowGeometry g;
  // Sizes start at 1, so a zero or negative one rejects the record, while positions may take any
  // int.
  auto width = read_int(record, "width", 1);
  auto height = read_int(record, "height", 1);
  auto x = read_int(record, "x", std::numeric_limits<int>::min());
  auto y = read_int(record, "y", std::numeric_limits<int>::min());
  auto maximized = record.find("maximized");
  if (!width || !height || !x || !y || maximized == record.end() || !maximized->is_boolean()) return std::nullopt;
  g.width = *width;
  g.height = *height;
  g.x = *x;
  g.y = *y;
  g.maximized = maximized->get<bool>();
  return g;
}

}  // namespace

WindowStates parse_window_states(std::string_view text) {
  WindowStates states;
  auto value = base::parse_json(text);
  if (!value || !value->is_object()) return states;
  for (const auto& [label, record] : value->items()) {
    // A bad record drops only its own window; the others are still read.
    if (auto g = read_geometry(record)) states.emplace(label, *g);
  }
  return states;
}

WindowStates read_window_states(std::string_view path) {
  auto text = read_file(path);
  if (!text) return {};
  return parse_window_states(*text);
}

std::string window_states_text(const WindowStates& states) {
  json out = json::object();
  for (const auto& [label, g] : states) {
    // Members in a fixed order, so equal states give equal bytes.
    json record = json::object();
    record["height"] = g.height;
    record["maximized"] = g.maximized;
    record["width"] = g.width;
    record["x"] = g.x;
    record["y"] = g.y;
    out[label] = std::move(record);
  }
  // Invalid UTF-8 in a label is replaced, since the default handler would throw.
  return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

base::Result<void> write_window_states(std::string_view path, const WindowStates& states, const FileReplacer& replace) {
  return replace(path, window_states_text(states));
}

}  // namespace scrivlane::platform
