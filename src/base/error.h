// The error value every fallible function of the core returns.
//
// Inner layers report a code with an optional detail, shown as "rv:{code}" or "rv:{code} {detail}";
// each command family compares the code at its edge and maps the error to the wire error. Some
// failures carry a plain text with no code (a reader message such as "missing field `session`", or
// "state lock poisoned"); those are kept as they are.
//
// An error is passed on unchanged with `return std::unexpected(std::move(r.error()));`.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace scrivlane::base {

class Error {
 public:
  // A plain, empty text.
  Error() = default;
  // Reads a reported text: one that starts with "rv:" holds the code (up to the first blank) and
  // the detail (after it); any other text is plain. text() gives back exactly `text`.
  explicit Error(std::string text);

  // The code `code` (no blank in it) with `detail`; no detail when `detail` is empty.
  static Error rv(std::string_view code, std::string_view detail = {});

  // True for an error with a code ("rv:" texts).
  bool is_rv() const { return is_rv_; }
  // True when this error carries the code `code`.
  bool has_code(std::string_view code) const { return is_rv_ && code_ == code; }
  // The code; empty for a plain text.
  std::string_view rv_code() const { return code_; }
  // The detail of an error with a code; empty when there is none and for a plain text.
  std::string_view rv_detail() const { return is_rv_ ? std::string_view(detail_) : std::string_view(); }

  // The whole text: "rv:{code}", "rv:{code} {detail}", or the plain text.
  std::string text() const;

  friend bool operator==(const Error&, const Error&) = default;

 private:
  bool is_rv_ = false;
  bool has_detail_ = false;  // a blank follows the code (the detail may still be empty)
  std::string code_;
  std::string detail_;  // the detail, or the whole plain text
};

template <class T>
using Result = std::expected<T, Error>;

// Shorthands for returning a failure: `return fail_rv("write-failed", detail)` for a code,
// `return fail("state lock poisoned")` for a plain text (a text starting with "rv:" is read as
// Error(text) reads it).
inline std::unexpected<Error> fail(std::string text) { return std::unexpected(Error(std::move(text))); }
inline std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }
inline std::unexpected<Error> fail_rv(std::string_view code, std::string_view detail = {}) {
  return std::unexpected(Error::rv(code, detail));
}

}  // namespace scrivlane::base
