#include "platform/shell/facility_grant.h"

#include <algorithm>
#include <cctype>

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
