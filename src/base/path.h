// Paths as sequences of components.
//
// A path text is split at "/" into components: a leading "/" is the root; a "." is kept only as
// the first component of a relative path; ".." is the parent component; every other non-empty
// piece is a normal name. Repeated separators, a trailing separator and "." anywhere but at the
// start vanish, so "a//b", "a/b/" and "a/./b" have the same components while "a/../b" and "b"
// do not (nothing is resolved against the disk).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivlane::base {

enum class PathComponentKind { RootDir, CurDir, ParentDir, Normal };

struct PathComponent {
  PathComponentKind kind;
  std::string_view text;  // a view into the path given to path_components

  friend bool operator==(const PathComponent&, const PathComponent&) = default;
};

// The components of `path`, in order (empty for the empty path).
std::vector<PathComponent> path_components(std::string_view path);

// True when `a` and `b` have the same components.
bool same_path(std::string_view a, std::string_view b);

// One spelling per sequence of components ("/x//a.json" and "/x/a.json" both give "/x/a.json");
// two paths have the same key exactly when same_path holds. Suitable as a map key.
std::string path_key(std::string_view path);

// The last component when it is a normal name ("a/b.md/" gives "b.md"); none for the empty path,
// the root, or a path ending in "..".
std::optional<std::string_view> path_file_name(std::string_view path);

// The path without its last component, spelled as path_key spells it; none when the path has no
// components or is the root. A bare name has the empty parent ("b.md" gives "").
std::optional<std::string> path_parent(std::string_view path);

// `base` followed by `name`: `name` itself when it is absolute or `base` is empty, else the two
// with one "/" between them.
std::string join_path(std::string_view base, std::string_view name);

// The file name up to its last "."; the whole name when it has no "." or its only "." is the
// first character (".hidden" stays ".hidden").
std::string_view file_stem(std::string_view file_name);

// The part of the file name after its last "." (none under the rule of file_stem).
std::optional<std::string_view> file_extension(std::string_view file_name);

inline bool is_absolute_path(std::string_view path) { return path.starts_with('/'); }

}  // namespace scrivlane::base
