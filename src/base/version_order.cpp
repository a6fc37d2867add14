/*
 * Orders dotted version texts by turning each into a list of numbers and comparing the lists from
 * the left. Text after a piece's leading digits has no weight, so "0.17.0-rc1" ranks equal to
 * "0.17.0".
 */
#include "base/version_order.h"

#include <algorithm>
#include <limits>

namespace scrivlane::base {

namespace {

uint64_t leading_number(std::string_view piece) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  uint64_t value = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') break;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Checked before multiplying, since uint64_t wraps silently: for a last digit 6 the limit is
    // 1844674407370955160, so 18446744073709551616 gives 0.
    if (value > (kMax - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

std::vector<uint64_t> split_version_numbers(std::string_view version) {
  std::vector<uint64_t> numbers;
  while (true) {
    const size_t dot = version.find('.');
    // Pushed before the npos test so the last piece counts, even when empty.
    numbers.push_back(leading_number(version.substr(0, dot)));
    if (dot == std::string_view::npos) break;
    version.remove_prefix(dot + 1);
  }
  return numbers;
}

bool version_is_newer(std::string_view candidate, std::string_view current) {
  const std::vector<uint64_t> a = split_version_numbers(candidate);
  const std::vector<uint64_t> b = split_version_numbers(current);
  const size_t n = std::max(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const uint64_t x = i < a.size() ? a[i] : 0;
    const uint64_t y = i < b.size() ? b[i] : 0;
    if (x != y) return x > y;
  }
  return false;
}

}  // namespace scrivlane::base
