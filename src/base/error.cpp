#include "base/error.h"

namespace scrivlane::base {

Error Error::rv(std::string_view code, std::string_view detail) {
  std::string text = "rv:";
  text.append(code);
  if (!detail.empty()) {
    text.push_back(' ');
    text.append(detail);
  }
  return Error(std::move(text));
}

bool Error::is_rv() const { return text_.starts_with("rv:"); }

std::string_view Error::rv_code() const {
  if (!is_rv()) return {};
  std::string_view rest = std::string_view(text_).substr(3);
  return rest.substr(0, rest.find(' '));
}

std::string_view Error::rv_detail() const {
  if (!is_rv()) return {};
  std::string_view rest = std::string_view(text_).substr(3);
  size_t blank = rest.find(' ');
  if (blank == std::string_view::npos) return {};
  return rest.substr(blank + 1);
}

}  // namespace scrivlane::base
