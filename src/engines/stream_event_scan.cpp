/*
 * Reads one output line in a single pass, going down from the top object into "event" and from
 * there into "delta", and keeps the strings found on the way. Each level is a lambda that the
 * level above passes to the scanner's object reader. The strings are judged after the whole line
 * has been read, so members may come in whatever order.
 */
#include "engines/stream_event_scan.h"

#include "base/utf.h"
#include "engines/json_scan.h"

namespace scrivlane::engines {

namespace {

using json_scan::decode;
using json_scan::Found;
using json_scan::is_text;
using json_scan::Scanner;
using json_scan::take_maybe_string;

// Which member of an object the scan is after.
enum class Want { Skip, Type, Event, Delta, Text };

}  // namespace

StreamEventScan scan_stream_event_line(std::string_view line, std::string& text) {
  if (!base::is_valid_utf8(line)) return StreamEventScan::NotTaken;
  Scanner s(line);
  s.skip_ws();
  if (s.peek() != '{') return StreamEventScan::NotTaken;

  Found type, event_type, delta_type, delta_text;
  // These tell an object apart from a missing member or one of another kind.
  bool event_object = false, delta_object = false;

  auto read_delta = [&](Want want, Scanner& in) {
    if (want == Want::Type) return take_maybe_string(in, delta_type);
    return take_maybe_string(in, delta_text);
  };
  auto read_event = [&](Want want, Scanner& in) {
    if (want == Want::Type) return take_maybe_string(in, event_type);
    // A "delta" that is no object, such as [], is skipped, not refused, and the line ends as
    // Nothing.
    if (in.peek() != '{') return in.skip_value();
    delta_object = true;
    return in.read_object(
        [](std::string_view name) { return name == "type"   ? Want::Type
                                           : name == "text" ? Want::Text
                                                            : Want::Skip; },
        read_delta);
  };
  auto read_top = [&](Want want, Scanner& in) {
    if (want == Want::Type) return take_maybe_string(in, type);
    if (in.peek() != '{') return in.skip_value();
    event_object = true;
    return in.read_object(
        [](std::string_view name) { return name == "type"    ? Want::Type
                                           : name == "delta" ? Want::Delta
                                                             : Want::Skip; },
        read_event);
  };
  bool ok = s.read_object(
      [](std::string_view name) { return name == "type"    ? Want::Type
                                         : name == "event" ? Want::Event
                                                           : Want::Skip; },
      read_top);
  if (!ok) return StreamEventScan::NotTaken;
  s.skip_ws();
  if (!s.at_end()) return StreamEventScan::NotTaken;
  // This test comes before the event is judged, so a line of another type goes to the general
  // parse and is not taken for an empty stream event.
  if (!is_text(type.value, type.is_string, "stream_event")) return StreamEventScan::NotTaken;

  if (!event_object || !is_text(event_type.value, event_type.is_string, "content_block_delta") || !delta_object ||
      !is_text(delta_type.value, delta_type.is_string, "text_delta"))
    return StreamEventScan::Nothing;
  // `text` is written here alone; with the other results the caller's string stays as it was.
  text = delta_text.is_string ? decode(delta_text.value) : std::string();
  return StreamEventScan::TextDelta;
}

}  // namespace scrivlane::engines
