// Failures reported by the operating system, and the text they are shown with.
#pragma once

#include <expected>
#include <string>

namespace scrivlane::base {

// The description of system error `code`: the C library's text followed by " (os error N)",
// for example "No such file or directory (os error 2)".
std::string os_error_text(int code);

// A failure of a system call (code is the errno value), or a failure that carries only a message
// (code 0), such as "failed to write whole buffer".
struct OsError {
  int code = 0;
  std::string message;  // only used when code is 0

  static OsError from_errno(int code) { return OsError{code, {}}; }
  static OsError from_message(std::string message) { return OsError{0, std::move(message)}; }

  // The errno value of the last failed call.
  static OsError last();

  // os_error_text(code) for a system failure, else the message.
  std::string text() const;

  bool is(int errno_value) const { return code != 0 && code == errno_value; }

  friend bool operator==(const OsError&, const OsError&) = default;
};

template <class T>
using OsResult = std::expected<T, OsError>;

// An OsError is passed on unchanged with `return std::unexpected(std::move(r.error()));`.
inline std::unexpected<OsError> os_fail(int code) { return std::unexpected(OsError::from_errno(code)); }
inline std::unexpected<OsError> os_fail(OsError e) { return std::unexpected(std::move(e)); }

}  // namespace scrivlane::base
