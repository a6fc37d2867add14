// The path facilities of the page ("path.*"): the system's folders and the application's own,
// and plain string work on POSIX paths. Apart from the folders, nothing reads the file system: a
// path is never looked up, so a link or a missing file changes no answer.
//
// Calls and answers (each path argument a string without NUL bytes, else refused):
//   path.resolve_directory {directory, path?}: the folder `directory` names (below), with the
//     relative `path` joined and normalised. An absolute `path`, or one whose normalised form
//     climbs out of the folder with "..", is refused; a folder the system does not have is refused
//     with "unknown path: ...".
//   path.resolve {paths: [..]}: the paths taken right to left until one is absolute, the working
//     directory in front when none is, normalised, without a trailing slash. Refused when the
//     working directory is needed and cannot be read.
//   path.normalize {path}, path.join {paths: [..]}, path.dirname {path}, path.extname {path},
//     path.basename {path, ext?}, path.is_absolute {path}: as path_normalize and the functions
//     below.
//
// Directory names, read without regard to case, "_" or "-" ("AppData", "app_data" and "appdata"
// are one name): Home; Desktop, Document(s), Download(s), Picture(s), Audio or Music, Video(s),
// Public, Template(s) (the XDG user folders); Config, Data, LocalData, Cache, Runtime, Temp,
// Executable, Font(s) (the XDG base folders; Runtime only when XDG_RUNTIME_DIR is absolute,
// Executable is $XDG_BIN_HOME or ~/.local/bin, Font the "fonts" folder of Data); AppConfig and
// AppCache (the identifier's folder in Config and Cache), AppData and AppLocalData (the
// application folder), AppLog (its "logs" folder).
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/shell/shell_invoke.h"

namespace scrivlane::platform::gtk {

// --- POSIX path strings ------------------------------------------------------------------------
// Every function is pure; bytes other than '/' and '.' are kept as they are (UTF-8 names pass
// whole).

// "." and empty segments dropped, ".." applied. A ".." above the root is dropped; one above the
// start of a relative path is kept. A trailing slash is kept. "" gives ".", a relative path that
// collapses to nothing gives "." (or "./" with its trailing slash), an absolute one "/".
std::string path_normalize(std::string_view path);

// The non-empty parts joined with "/" and normalised; "." when every part is empty or none is
// given.
std::string path_join(std::span<const std::string> parts);

// The parts taken right to left until one is absolute, `cwd` in front when none is; normalised,
// without a trailing slash ("/" stays "/"). Empty parts are skipped.
std::string path_resolve(std::span<const std::string> parts, std::string_view cwd);

// POSIX dirname: trailing slashes dropped, then the last name, then the slashes before it. ""
// and a path without a slash give "."; a path of slashes only, or one name below the root, "/".
std::string path_dirname(std::string_view path);

// POSIX basename: the last name, trailing slashes dropped; "" gives "", a path of slashes only
// "/". When `ext` is given and the name ends with it without being it, `ext` is cut off.
std::string path_basename(std::string_view path, std::optional<std::string_view> ext = std::nullopt);

// The last name's extension, from its last "." on: "a.b.c" gives ".c", "a." gives ".". Leading
// dots make a hidden name, not an extension: ".bashrc", "." and ".." give "".
std::string path_extname(std::string_view path);

// True when `path` starts with "/".
bool path_is_absolute(std::string_view path);

// --- Folders -----------------------------------------------------------------------------------

enum class Directory {
  Home,
  Desktop,
  Document,
  Download,
  Picture,
  Audio,
  Video,
  Public,
  Template,
  Config,
  Data,
  LocalData,
  Cache,
  Runtime,
  Temp,
  Executable,
  Font,
  AppConfig,
  AppData,
  AppLocalData,
  AppCache,
  AppLog,
};

// The folder a directory name (see the header comment) stands for; none for any other name.
std::optional<Directory> read_directory(std::string_view name);
std::string_view directory_name(Directory directory);

// Where the facilities find the folders and the working directory. `folder` answers none when
// the system has no such folder, `cwd` none when the working directory cannot be read.
struct PathSources {
  std::function<std::optional<std::string>(Directory)> folder;
  std::function<std::optional<std::string>()> cwd;
};

// The folders of this process and user: GLib's XDG folders, the application folder resolver for
// AppData, and `identifier` (read when asked) for the application's own Config and Cache folders.
PathSources system_path_sources(std::function<std::string()> identifier);

// `folder` with the relative `path` joined and normalised; `folder` itself (normalised) when
// `path` is empty. Refused when `path` is absolute or climbs out of `folder`.
base::Result<std::string> path_inside(std::string_view folder, std::string_view path);

// Runs `name` when it is a path facility and answers through `responder`; false, with nothing
// answered, otherwise.
bool run_path_facility(const PathSources& sources, std::string_view name, const Invocation& call,
                       const Responder& responder);

}  // namespace scrivlane::platform::gtk
