/*
 * Extracts the scheme and host of a URL, leaving port, path and query unchecked. After trimming,
 * it validates the scheme, isolates the authority and cuts user info and port from it. Web hosts
 * are also percent-decoded and lower-cased, while other hosts are kept as written. A result
 * without a host means a non-web scheme not followed by two slashes; an empty host means the
 * slashes were there but no name.
 */
#include "base/url_origin.h"

#include <cctype>

namespace scrivlane::base {

namespace {

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes in a single pass, so "%2541" becomes "%41" and no further. Malformed or cut escapes such
// as "%zz" and "%4" stay as written.
std::string percent_decode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]);
      int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace

bool is_web_scheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

std::optional<UrlOrigin> parse_url_origin(std::string_view url) {
  // Leading and trailing C0 controls and blanks are not part of a URL.
  while (!url.empty() && static_cast<unsigned char>(url.front()) <= 0x20) url.remove_prefix(1);
  while (!url.empty() && static_cast<unsigned char>(url.back()) <= 0x20) url.remove_suffix(1);

  const size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const std::string_view raw_scheme = url.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(raw_scheme.front()))) return std::nullopt;
  // A slash before the colon fails here too, so the relative "a/b:c" has no scheme.
  for (char c : raw_scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  UrlOrigin origin{lower_ascii(raw_scheme), std::nullopt};
  std::string_view rest = url.substr(colon + 1);
  const bool web = is_web_scheme(origin.scheme);

  // Web schemes accept any run of slashes (and backslashes) before the authority; other
  // schemes have an authority only after exactly "//".
  if (web) {
    size_t n = 0;
    while (n < rest.size() && (rest[n] == '/' || rest[n] == '\\')) ++n;
    rest.remove_prefix(n);
  } else if (rest.starts_with("//")) {
    rest.remove_prefix(2);
  } else {
    return origin;
  }

  size_t end = 0;
  while (end < rest.size() && rest[end] != '/' && rest[end] != '?' && rest[end] != '#' && !(web && rest[end] == '\\')) {
    ++end;
  }
  std::string_view authority = rest.substr(0, end);
  // The last @ ends the user info: "u@v@host" leaves "host".
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  if (!host.empty() && host.front() == '[') {
    // Colons inside brackets belong to the address, so no port is sought there: "[::1]:80" gives
    // "[::1]", brackets included.
    size_t close = host.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = host.substr(0, close + 1);
  } else if (size_t port = host.rfind(':'); port != std::string_view::npos) {
    host = host.substr(0, port);
  }
  if (web) {
    if (host.empty()) return std::nullopt;  // "http://", "http://?q" and "http://:80" do not parse
    // Decoding comes first so that letters written as escapes are lower-cased too: "%41B" becomes
    // "ab".
    origin.host = lower_ascii(percent_decode(host));
  } else {
    origin.host = std::string(host);  // an empty host stays empty: never trusted
  }
  return origin;
}

}  // namespace scrivlane::base
