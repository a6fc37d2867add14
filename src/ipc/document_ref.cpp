/*
 * Accepts a path text only if resolving it gives back the same bytes, and otherwise returns an
 * error. The checks on the text alone come first, so the disk is reached only by absolute paths
 * without a parent segment.
 */
#include "ipc/document_ref.h"

#include "files/document_path.h"

namespace scrivlane::ipc {

namespace {

base::Error refusal(files::DocumentRefErrorKind kind) { return base::Error(files::DocumentRefError{kind, {}}.text()); }

bool has_parent_segment(std::string_view text) {
  size_t start = 0;
  // Whole segments are compared, so "/a..b" passes and "/a/.." does not. A last segment sets start
  // to size + 1, which ends the loop.
  while (start <= text.size()) {
    size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    if (text.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

base::Result<std::string> parse_document_ref(std::string_view text) {
  using Kind = files::DocumentRefErrorKind;
  if (text.empty()) return base::fail(refusal(Kind::Empty));
  if (text.front() != '/') return base::fail(refusal(Kind::NotAbsolute));
  if (has_parent_segment(text)) return base::fail(refusal(Kind::NotCanonical));
  auto canonical = files::canonicalize_document_path(text);
  if (!canonical) return base::fail(canonical.error().text());
  if (*canonical != text) return base::fail(refusal(Kind::NotCanonical));
  return std::string(text);
}

base::Result<std::string> read_document_ref(const base::Json& value) {
  if (!value.is_string()) return base::fail(base::json_invalid_type(value, "a string"));
  // get_ref throws on another type, so the string check must come first.
  return parse_document_ref(value.get_ref<const std::string&>());
}

}  // namespace scrivlane::ipc
