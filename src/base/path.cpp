/*
 * Splits path text into components and answers comparisons, keys, file names and parents from that
 * one split, so they agree on what a component is. Component texts are views into the caller's
 * string, while keys and parents are rendered into new strings. join_path and the stem and
 * extension helpers work on the raw text without splitting it.
 */
#include "base/path.h"

namespace scrivlane::base {

std::vector<PathComponent> path_components(std::string_view path) {
  std::vector<PathComponent> out;
  size_t pos = 0;
  if (path.starts_with('/')) {
    out.push_back({PathComponentKind::RootDir, path.substr(0, 1)});
    pos = 1;
  }
  bool first = true;
  // With `<=`, "a/" makes one more pass at pos 2, whose empty piece is dropped; after the last
  // piece pos is size + 1 and the loop ends.
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view piece = path.substr(pos, end - pos);
    if (piece == ".") {
      // In "/./a" the "." is the first piece, but the root is already in `out`, so it is dropped.
      if (first && out.empty()) out.push_back({PathComponentKind::CurDir, piece});
    } else if (piece == "..") {
      out.push_back({PathComponentKind::ParentDir, piece});
    } else if (!piece.empty()) {
      out.push_back({PathComponentKind::Normal, piece});
    }
    first = false;
    pos = end + 1;
  }
  return out;
}

bool same_path(std::string_view a, std::string_view b) { return path_components(a) == path_components(b); }

static std::string render(const std::vector<PathComponent>& parts, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    const PathComponent& c = parts[i];
    if (c.kind == PathComponentKind::RootDir) {
      out.push_back('/');
      continue;
    }
    // A root already ends the text with "/", so "/x" does not become "//x".
    if (!out.empty() && out.back() != '/') out.push_back('/');
    out.append(c.text);
  }
  return out;
}

std::string path_key(std::string_view path) {
  auto parts = path_components(path);
  return render(parts, parts.size());
}

std::optional<std::string_view> path_file_name(std::string_view path) {
  auto parts = path_components(path);
  if (parts.empty() || parts.back().kind != PathComponentKind::Normal) return std::nullopt;
  return parts.back().text;
}

std::optional<std::string> path_parent(std::string_view path) {
  auto parts = path_components(path);
  if (parts.empty() || parts.back().kind == PathComponentKind::RootDir) return std::nullopt;
  return render(parts, parts.size() - 1);
}

std::string join_path(std::string_view base, std::string_view name) {
  if (is_absolute_path(name) || base.empty()) return std::string(name);
  std::string out(base);
  if (!out.ends_with('/')) out.push_back('/');
  out.append(name);
  return out;
}

std::string_view file_stem(std::string_view file_name) {
  size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return file_name;
  return file_name.substr(0, dot);
}

std::optional<std::string_view> file_extension(std::string_view file_name) {
  size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  // A name ending in "." has an empty extension rather than none.
  return file_name.substr(dot + 1);
}

}  // namespace scrivlane::base
