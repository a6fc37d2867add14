/*
 * Validates the version text by cutting it from the right: build metadata comes off first, then
 * the pre-release, and what remains must be three dotted numbers. check_app_config runs this
 * before it parses the address, so when both are wrong only the version is reported.
 */
#include "config/version_check.h"

#include <fmt/format.h>

#include "base/url_origin.h"

namespace scrivlane::config {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }

// "0", or digits without a leading zero that fit in 64 bits.
bool is_version_number(std::string_view part) {
  // The largest 64-bit value has 20 digits, so a longer part is refused before its characters are
  // read.
  if (part.empty() || part.size() > 20) return false;
  for (char c : part) {
    if (!is_digit(c)) return false;
  }
  if (part.size() > 1 && part[0] == '0') return false;
  // With equal length and digits only, text order is numeric order: "18446744073709551616"
  // compares greater and is refused.
  if (part.size() == 20 && part > "18446744073709551615") return false;
  return true;
}

// Dot-separated identifiers; `numeric_without_zero` refuses purely numeric identifiers with a
// leading zero (pre-release), build metadata allows them.
bool is_identifier_list(std::string_view text, bool numeric_without_zero) {
  size_t start = 0;
  for (;;) {
    const size_t dot = text.find('.', start);
    const std::string_view id = text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
    // Empty text, a leading or trailing dot and a doubled dot all end here: "a." gives "a", then
    // an empty identifier.
    if (id.empty()) return false;
    bool numeric = true;
    for (char c : id) {
      if (!is_identifier_char(c)) return false;
      numeric = numeric && is_digit(c);
    }
    if (numeric_without_zero && numeric && id.size() > 1 && id[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

bool is_semantic_version(std::string_view text) {
  std::string_view build;
  // The plus is sought before the dash because build metadata may hold dashes: in "1.0.0+a-b" the
  // dash starts no pre-release.
  if (const size_t plus = text.find('+'); plus != text.npos) {
    build = text.substr(plus + 1);
    text = text.substr(0, plus);
    if (!is_identifier_list(build, false)) return false;
  }
  if (const size_t dash = text.find('-'); dash != text.npos) {
    if (!is_identifier_list(text.substr(dash + 1), true)) return false;
    text = text.substr(0, dash);
  }
  for (int i = 0; i < 3; ++i) {
    const size_t dot = text.find('.');
    if ((i < 2) != (dot != text.npos)) return false;
    if (!is_version_number(text.substr(0, dot))) return false;
    text = dot == text.npos ? std::string_view() : text.substr(dot + 1);
  }
  return true;
}

base::Result<void> check_app_config(std::string_view version, std::string_view dev_url) {
  if (!is_semantic_version(version))
    return base::fail(fmt::format("the version `{}` is not a semantic version", version));
  if (!base::parse_url_origin(dev_url)) {
    return base::fail(fmt::format("the development server address `{}` is not a URL", dev_url));
  }
  return {};
}

}  // namespace scrivlane::config
