// The origin of a URL: its scheme and host, as the page-load trust test, the loopback bridge and
// the HTTP clients compare them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace scrivlane::base {

// The parts of a URL an origin check looks at: the scheme in lower case, and the host as URL
// parsing yields it (lower-cased and percent-decoded for "http" and "https", kept as written for
// other schemes). None when the text is not an absolute URL ("scheme:" with a valid scheme).
struct UrlOrigin {
  std::string scheme;
  std::optional<std::string> host;  // none when the URL has no authority

  friend bool operator==(const UrlOrigin&, const UrlOrigin&) = default;
};
std::optional<UrlOrigin> parse_url_origin(std::string_view url);

// True for "http" and "https" (lower case, as parse_url_origin gives the scheme).
bool is_web_scheme(std::string_view scheme);

}  // namespace scrivlane::base
