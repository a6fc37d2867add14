#include "base/json_probe.h"

#include "base/json_reader.h"
#include "base/json_view_scan.h"

namespace scrivlane::base {

namespace {

// The glance reads as the one-pass reader does. Values it passes over nest at most as deep as the
// general reader allows below the outermost array or object (a deeper text is refused by that
// reader anyway).
class Glance : public JsonViewScanner<static_cast<int>(kJsonDepthLimit) - 1> {
 public:
  using JsonViewScanner::JsonViewScanner;

  // Passes over one value of any kind, any number taken; false when the text ends first or the
  // value is not well formed.
  bool skip() {
    skip_ws();
    return skip_value([](const JsonNumber&) { return true; });
  }

  // Passes over `c` after white space.
  bool next(char c) {
    skip_ws();
    return take(c);
  }

  // At an opening quote: the string's raw bytes, when it holds no escape (its text is then those
  // bytes). False when it ends first, is not well formed or holds an escape.
  bool plain_string(std::string_view& raw) {
    JsonRawString s;
    if (!read_string(s) || s.escaped) return false;
    raw = s.raw;
    return true;
  }

  // The verdict on the value that starts here.
  JsonProbe compare(std::string_view expected) {
    skip_ws();
    if (at_end()) return JsonProbe::Undecided;
    if (peek() != '"') return JsonProbe::Different;  // not a string: no reader takes it as one
    std::string_view raw;
    if (!plain_string(raw)) return JsonProbe::Undecided;
    return raw == expected ? JsonProbe::Equal : JsonProbe::Different;
  }
};

}  // namespace

JsonProbe probe_outer_string(std::string_view text, std::string_view name, size_t array_index,
                             std::string_view expected) {
  Glance g(text);
  if (g.next('[')) {
    for (size_t i = 0; i < array_index; ++i) {
      if (!g.skip() || !g.next(',')) return JsonProbe::Undecided;
    }
    return g.compare(expected);
  }
  if (!g.take('{')) return JsonProbe::Undecided;
  for (bool first = true;; first = false) {
    if (!first && !g.next(',')) return JsonProbe::Undecided;
    g.skip_ws();
    if (g.peek() != '"') return JsonProbe::Undecided;
    std::string_view key;
    if (!g.plain_string(key) || !g.next(':')) return JsonProbe::Undecided;
    if (key == name) return g.compare(expected);
    if (!g.skip()) return JsonProbe::Undecided;
  }
}

}  // namespace scrivlane::base
