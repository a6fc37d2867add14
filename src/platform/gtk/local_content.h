// What the shell trusts as its own content, and how the local-file scheme names a file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace scrivlane::platform::gtk {

// The scheme under which the shell serves files of the file-access scope.
inline constexpr std::string_view kLocalFileScheme = "scrivlane-file";

// The origin of the frontend, "{frontend scheme}://localhost": the one Origin a request of the
// local-file scheme may carry.
std::string frontend_origin(std::string_view frontend_scheme);

// The absolute path that a local-file URL "scrivlane-file://localhost/{percent-encoded path}"
// names; none when the scheme or host differ, the path does not decode (a NUL byte, a bad
// escape) or is not absolute.
std::optional<std::string> local_file_path(std::string_view url);

// The local-file URL of the absolute path `path`, every byte but unreserved ones and "/"
// percent-encoded.
std::string local_file_url(std::string_view path);

}  // namespace scrivlane::platform::gtk
