#include "update/update_error.h"

#include <array>
#include <string_view>

namespace scrivlane::update {

namespace {

constexpr std::array<std::string_view, 8> kKnownCodes = {
    "update-none",     "update-parse",     "update-no-tag",     "update-builder",
    "update-manifest", "update-gh-failed", "update-gh-missing", "update-install",
};

constexpr std::string_view kFallbackCode = "update-install";

}  // namespace

ipc::V2CommandError update_error_from_text(std::string text) {
  const std::string_view view(text);
  if (!view.starts_with("rv:")) return ipc::V2CommandError::with_detail(kFallbackCode, std::move(text));
  const std::string_view rest = view.substr(3);
  const size_t blank = rest.find(' ');
  const std::string_view word = rest.substr(0, blank);
  if (word.empty()) return ipc::V2CommandError::with_detail(kFallbackCode, std::move(text));
  std::string_view code = kFallbackCode;
  for (std::string_view known : kKnownCodes) {
    if (word == known) code = known;
  }
  const std::string_view detail = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
  if (detail.empty()) return ipc::V2CommandError::of(code);
  return ipc::V2CommandError::with_detail(code, std::string(detail));
}

}  // namespace scrivlane::update
