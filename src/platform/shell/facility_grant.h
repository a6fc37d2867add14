// The grant: which facilities of the shell (facility_catalogue.h) a page may call, from which
// window and from which kind of content, and the URL scope of the opener.
//
// The application describes its grant as entries naming facilities; `resolve` checks each name
// against the catalogue, and the shell then consults `allows` on every facility call of a page
// before the facility runs. Built once, read-only afterwards, from any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/shell/facility_catalogue.h"

namespace scrivlane::platform {

// The content a page shows: the application's own (its embedded frontend, served by the shell)
// or anything else.
enum class PageContent { Local, Remote };

// One granted facility: the facility's name, the label of the windows that may call it (matched
// exactly, no wildcards) and the content that may call it.
struct GrantEntry {
  std::string facility;
  std::string window;
  PageContent content = PageContent::Local;

  friend bool operator==(const GrantEntry&, const GrantEntry&) = default;
};

class FacilityGrant {
 public:
  // The empty grant: every facility refused, no URL in scope.
  FacilityGrant() = default;

  // The grant of `entries` with the opener's `url_scope` (patterns of url_in_scope). Fails with
  // "unknown facility `{name}` in the grant" for the first entry whose facility the catalogue
  // does not hold.
  static base::Result<FacilityGrant> resolve(std::span<const GrantEntry> entries, std::vector<std::string> url_scope);

  // True when an entry for `facility` matches the calling window's label and the page's content.
  bool allows(std::string_view window_label, PageContent content, std::string_view facility) const;

  // The entries, in the order given to `resolve`.
  const std::vector<GrantEntry>& entries() const { return entries_; }
  const std::vector<std::string>& url_scope() const { return url_scope_; }

  // True when the opener may open `url`: it matches a pattern of the URL scope.
  bool url_allowed(std::string_view url) const;

  // Makes the origin of `url` (its scheme, host and port) the application's own content as well:
  // a development build shows its page from a development server instead of the frontend scheme.
  // Fails with "the development server's address `{url}` is not an http or https origin" when
  // `url` is not an http or https URL with a host and a valid port.
  base::Result<void> set_dev_origin(std::string_view url);
  // The origin set by set_dev_origin, as "{scheme}://{host}:{port}"; none in an ordinary build.
  const std::optional<std::string>& dev_origin() const { return dev_origin_; }

  // The content a web view shows at `url`: page_content's rule, and local at the development
  // origin too when one is set (same scheme, host and port; a default port counts as written).
  PageContent content_of(std::string_view url, std::string_view frontend_scheme) const;

 private:
  std::vector<GrantEntry> entries_;
  std::vector<std::string> url_scope_;
  std::optional<std::string> dev_origin_;
};

// True when `url` matches one of `patterns`. A pattern's "*" stands for any run of characters
// (none included), every other character for itself; the scheme (up to the first ":") is compared
// without regard to case, the rest exactly. The empty URL matches nothing.
bool url_in_scope(std::string_view url, std::span<const std::string> patterns);

// The content a web view shows at `url`: local when its scheme is `frontend_scheme` and its host
// is "localhost", remote otherwise (an unreadable URL included).
PageContent page_content(std::string_view url, std::string_view frontend_scheme);

}  // namespace scrivlane::platform
