#include "base/error.h"

namespace scrivlane::base {

namespace {
constexpr std::string_view kPrefix = "rv:";
}

Error::Error(std::string text) {
  if (!text.starts_with(kPrefix)) {
    detail_ = std::move(text);
    return;
  }
  is_rv_ = true;
  std::string_view rest = std::string_view(text).substr(kPrefix.size());
  const size_t blank = rest.find(' ');
  code_ = std::string(rest.substr(0, blank));
  if (blank != std::string_view::npos) {
    has_detail_ = true;
    detail_ = std::string(rest.substr(blank + 1));
  }
}

Error Error::rv(std::string_view code, std::string_view detail) {
  Error e;
  e.is_rv_ = true;
  e.code_ = std::string(code);
  e.has_detail_ = !detail.empty();
  e.detail_ = std::string(detail);
  return e;
}

std::string Error::text() const {
  if (!is_rv_) return detail_;
  std::string out;
  out.reserve(kPrefix.size() + code_.size() + 1 + detail_.size());
  out.append(kPrefix).append(code_);
  if (has_detail_) out.append(" ").append(detail_);
  return out;
}

}  // namespace scrivlane::base
