#include "platform/shell/facility_grant.h"

#include <algorithm>
#include <cctype>
#include <string>

#include <fmt/format.h>

#include "base/url_origin.h"

namespace scrivlane::platform {

namespace {

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Glob match of `text` against `pattern` ("*" any run), iteratively with one backtrack point, so
// no pattern costs more than |pattern|·|text| steps. Characters before `fold_until` in both are
// compared without case.
bool glob_match(std::string_view pattern, std::string_view text, size_t pattern_fold, size_t text_fold) {
  size_t p = 0;
  size_t t = 0;
  size_t star = std::string_view::npos;
  size_t star_t = 0;
  auto same = [&](size_t pi, size_t ti) {
    if (pi < pattern_fold && ti < text_fold) return lower(pattern[pi]) == lower(text[ti]);
    return pattern[pi] == text[ti];
  };
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_t = t;
    } else if (p < pattern.size() && same(p, t)) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++star_t;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// The length of the scheme part (through the first ":"), or 0 when there is no ":".
size_t scheme_length(std::string_view text) {
  const size_t colon = text.find(':');
  return colon == std::string_view::npos ? 0 : colon + 1;
}

// "{scheme}://{host}:{port}" of an http or https URL with a host, the port written out (80 and 443
// when the URL gives none); none for any other URL or a port that is not a number up to 65535.
// The host is the one parse_url_origin reads (lower case, user information dropped).
std::optional<std::string> web_origin(std::string_view url) {
  auto origin = base::parse_url_origin(url);
  if (!origin || !base::is_web_scheme(origin->scheme) || !origin->host || origin->host->empty()) return std::nullopt;
  // The authority as parse_url_origin finds it: after the scheme and any run of slashes, up to
  // the path, query or fragment, without the user information.
  while (!url.empty() && static_cast<unsigned char>(url.front()) <= 0x20) url.remove_prefix(1);
  while (!url.empty() && static_cast<unsigned char>(url.back()) <= 0x20) url.remove_suffix(1);
  std::string_view rest = url.substr(url.find(':') + 1);
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  const size_t end = rest.find_first_of("/?#\\");
  std::string_view authority = rest.substr(0, end);
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.starts_with('[')) authority.remove_prefix(authority.find(']'));  // parse_url_origin found one
  std::string_view port;
  if (size_t colon = authority.rfind(':'); colon != std::string_view::npos) port = authority.substr(colon + 1);
  unsigned number = origin->scheme == "http" ? 80 : 443;
  if (!port.empty()) {
    if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    number = static_cast<unsigned>(std::stoul(std::string(port)));
    if (number > 65535) return std::nullopt;
  }
  return fmt::format("{}://{}:{}", origin->scheme, *origin->host, number);
}

}  // namespace

base::Result<FacilityGrant> FacilityGrant::resolve(std::span<const GrantEntry> entries,
                                                   std::vector<std::string> url_scope) {
  FacilityGrant grant;
  for (const GrantEntry& entry : entries) {
    if (!find_facility(entry.facility))
      return base::fail(fmt::format("unknown facility `{}` in the grant", entry.facility));
    grant.entries_.push_back(entry);
  }
  grant.url_scope_ = std::move(url_scope);
  return grant;
}

bool FacilityGrant::allows(std::string_view window_label, PageContent content, std::string_view facility) const {
  return std::any_of(entries_.begin(), entries_.end(), [&](const GrantEntry& e) {
    return e.facility == facility && e.content == content && e.window == window_label;
  });
}

bool FacilityGrant::url_allowed(std::string_view url) const { return url_in_scope(url, url_scope_); }

base::Result<void> FacilityGrant::set_dev_origin(std::string_view url) {
  auto origin = web_origin(url);
  if (!origin)
    return base::fail(fmt::format("the development server's address `{}` is not an http or https origin", url));
  dev_origin_ = std::move(*origin);
  return {};
}

PageContent FacilityGrant::content_of(std::string_view url, std::string_view frontend_scheme) const {
  if (page_content(url, frontend_scheme) == PageContent::Local) return PageContent::Local;
  if (dev_origin_ && web_origin(url) == dev_origin_) return PageContent::Local;
  return PageContent::Remote;
}

bool url_in_scope(std::string_view url, std::span<const std::string> patterns) {
  if (url.empty()) return false;
  const size_t url_scheme = scheme_length(url);
  return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& pattern) {
    return glob_match(pattern, url, scheme_length(pattern), url_scheme);
  });
}

PageContent page_content(std::string_view url, std::string_view frontend_scheme) {
  auto origin = base::parse_url_origin(url);
  if (origin && origin->scheme == frontend_scheme && origin->host == "localhost") return PageContent::Local;
  return PageContent::Remote;
}

}  // namespace scrivlane::platform
