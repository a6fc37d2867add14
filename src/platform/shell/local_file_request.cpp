/*
 * Turns a request for the local-file scheme into a file path and decides from the page and its
 * origin whether to answer at all. The two functions share no state, do not call each other and
 * never touch the file system, so the decoded path still has to pass the file-access scope.
 */
#include "platform/shell/local_file_request.h"

#include <fmt/format.h>

namespace scrivlane::platform {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool same_without_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

base::Result<std::string> local_file_url_path(std::string_view url) {
  const std::string prefix = fmt::format("{}://localhost/", kLocalFileScheme);
  // The compared prefix ends in "/", so "localhost.x" fails here instead of passing as a longer
  // host.
  if (url.size() < prefix.size() || !same_without_case(url.substr(0, prefix.size()), prefix)) {
    return base::fail(fmt::format("not a local-file URL: {}", url));
  }
  std::string_view encoded = url.substr(prefix.size() - 1);  // keeps the "/"
  // Cut before decoding: an escaped "%3F" stays in the path as "?".
  encoded = encoded.substr(0, encoded.find_first_of("?#"));
  std::string path;
  path.reserve(encoded.size());
  for (size_t i = 0; i < encoded.size(); ++i) {
    char c = encoded[i];
    if (c == '%') {
      // Both digits must lie inside the text: "/a%2" has size 4 and its "%" at 2, and 4 < 4 fails.
      const int hi = i + 2 < encoded.size() ? hex_value(encoded[i + 1]) : -1;
      const int lo = i + 2 < encoded.size() ? hex_value(encoded[i + 2]) : -1;
      if (hi < 0 || lo < 0) return base::fail(fmt::format("invalid local-file path in {}", url));
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    if (c == '\0') return base::fail(fmt::format("invalid local-file path in {}", url));
    path += c;
  }
  if (path == "/") return base::fail(fmt::format("invalid local-file path in {}", url));
  return path;
}

bool local_file_request_allowed(PageContent main_frame, std::optional<std::string_view> origin,
                                std::string_view frontend_scheme, std::optional<std::string_view> dev_origin) {
  if (main_frame != PageContent::Local) return false;
  // A missing origin passes because the main frame is already known to be local.
  if (!origin) return true;
  return *origin == fmt::format("{}://localhost", frontend_scheme) || (dev_origin && *origin == *dev_origin);
}

}  // namespace scrivlane::platform
