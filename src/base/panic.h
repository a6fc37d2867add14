// The text of a caught exception, treated as a panic of the code that threw it.
#pragma once

#include <exception>
#include <string>

namespace scrivlane::base {

inline constexpr const char* kNonStringPanicPayload = "non-string panic payload";

// what() of a std::exception, the text of a thrown std::string or C string, and
// "non-string panic payload" for anything else (or an empty pointer).
std::string panic_text(const std::exception_ptr& error);

}  // namespace scrivlane::base
