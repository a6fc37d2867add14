// Requests of the page through the shell's local-file scheme,
// "scrivlane-file://localhost/{percent-encoded absolute path}": what the request names and whether
// it may be served at all. Which files are served is the file-access scope's (file_access_scope.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/shell/facility_grant.h"

namespace scrivlane::platform {

inline constexpr std::string_view kLocalFileScheme = "scrivlane-file";

// The absolute path a local-file URL names, percent-decoded ("%2e%2e" is ".."; nothing is
// resolved here). A query or fragment is not part of it. Fails with "not a local-file URL: {url}"
// for another scheme or host, and with "invalid local-file path in {url}" for a bad escape, a
// decoded NUL byte or an empty path.
base::Result<std::string> local_file_url_path(std::string_view url);

// True when a local-file request may be served: the requesting web view's main frame shows local
// content, and the request carries no Origin or the frontend's own ("{frontend_scheme}://localhost").
// A load without Origin from local content (an image) is served; a fetch from a frame of another
// origin is not. A development build's page origin (`dev_origin`, "{scheme}://{host}:{port}"), when
// given, is the application's own as well.
bool local_file_request_allowed(PageContent main_frame, std::optional<std::string_view> origin,
                                std::string_view frontend_scheme,
                                std::optional<std::string_view> dev_origin = std::nullopt);

}  // namespace scrivlane::platform
