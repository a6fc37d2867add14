#include "bridge/flat_json_scan.h"

#include "base/json_view_scan.h"

namespace scrivlane::bridge {

bool scan_json_string(std::string_view s, size_t& i, std::string* out, bool* escaped) {
  // A string nests nothing: no depth is needed.
  base::JsonViewScanner<0> scanner(s, i);
  base::JsonRawString text;
  if (!scanner.read_string(text)) return false;
  if (out != nullptr) {
    if (text.escaped) {
      base::append_json_string_text(text.raw, *out);
    } else {
      out->append(text.raw);
    }
  }
  if (escaped != nullptr) *escaped = text.escaped;
  i = scanner.offset();
  return true;
}

bool scan_json_integer(std::string_view s, size_t& i, ScannedInteger& out) {
  base::JsonViewScanner<0> scanner(s, i);
  base::JsonNumber n;
  if (!scanner.read_number(n) || n.fraction_or_exponent || n.overflow) return false;
  // The grammar ends a number at a leading zero; the general reader refuses the digits after it.
  if (n.digits == 1 && n.magnitude == 0 && scanner.peek() >= '0' && scanner.peek() <= '9') return false;
  if (n.negative && n.magnitude > static_cast<uint64_t>(INT64_MAX) + 1) return false;
  out = ScannedInteger{n.negative, n.magnitude};
  i = scanner.offset();
  return true;
}

}  // namespace scrivlane::bridge
