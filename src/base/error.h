// The error value every fallible function of the core returns.
//
// Inner layers report texts of the form "rv:{code}" or "rv:{code} {detail}"; each command family
// maps such texts to the wire error at its edge. Some failures carry a plain text with no "rv:"
// prefix (a reader message such as "missing field `session`", or "state lock poisoned"); those
// are kept as they are.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace scrivlane::base {

class Error {
 public:
  Error() = default;
  explicit Error(std::string text) : text_(std::move(text)) {}

  // "rv:{code}" when detail is empty, else "rv:{code} {detail}".
  static Error rv(std::string_view code, std::string_view detail = {});

  // The whole text, exactly as reported.
  const std::string& text() const { return text_; }

  // True when the text starts with "rv:".
  bool is_rv() const;
  // The code of an "rv:" text (up to the first blank); empty for a plain text.
  std::string_view rv_code() const;
  // The detail of an "rv:" text (after the first blank); empty when there is none.
  std::string_view rv_detail() const;

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string text_;
};

template <class T>
using Result = std::expected<T, Error>;

// Shorthand for returning a failure: `return fail("rv:write-failed ...")`.
inline std::unexpected<Error> fail(std::string text) { return std::unexpected(Error(std::move(text))); }
inline std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }
inline std::unexpected<Error> fail_rv(std::string_view code, std::string_view detail = {}) {
  return std::unexpected(Error::rv(code, detail));
}

}  // namespace scrivlane::base
