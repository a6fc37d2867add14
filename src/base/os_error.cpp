#include "base/os_error.h"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace scrivlane::base {

std::string os_error_text(int code) {
  char buffer[256];
  // The GNU strerror_r returns a pointer to the text, which may or may not be `buffer`.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  return fmt::format("{} (os error {})", text, code);
}

OsError OsError::last() { return from_errno(errno); }

std::string OsError::text() const { return code != 0 ? os_error_text(code) : message; }

}  // namespace scrivlane::base
