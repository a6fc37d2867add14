/*
 * Answers the page's "path." calls and provides the path functions behind them. run_path_facility
 * hands a call to a PathCall, which checks the arguments, picks the function by name and returns a
 * JSON value or a refusal. The path functions work on text alone, so the paths need not exist.
 * What depends on the machine, the known folders and the working directory, comes through
 * PathSources, which system_path_sources fills from GLib, the environment and the application's
 * folder.
 */
#include "platform/gtk/path_facility.h"

#include <glib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/app_folder.h"
#include "platform/gtk/facility_args.h"
#include "platform/shell/shell_texts.h"

namespace scrivlane::platform::gtk {

namespace {

using nlohmann::json;

// The names of `path` with "." and empty ones dropped and ".." applied; a ".." above the start
// is dropped at the root of an absolute path and kept in a relative one.
std::string collapse(std::string_view path, bool absolute) {
  // Works as a stack of names, held as views into `path`. "a/./b//../c" pushes a and b, pops b and
  // pushes c, giving "a/c". The result has no slash at either end, so callers add back the ones
  // they need.
  std::vector<std::string_view> names;
  size_t start = 0;
  // The bound includes the size, so a path ending in a slash yields one last empty name, which is
  // dropped. After the final name `start` is one past the size and the loop ends.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view name = path.substr(start, end - start);
    if (name == "..") {
      // A ".." cancels only a real name. A kept ".." means that a relative path has already
      // climbed above its start, so "../.." stays as two. In an absolute path none is ever kept.
      if (!names.empty() && names.back() != "..") {
        names.pop_back();
      } else if (!absolute) {
        names.push_back(name);
      }
    } else if (!name.empty() && name != ".") {
      names.push_back(name);
    }
    start = end + 1;
  }
  std::string out;
  for (std::string_view name : names) {
    if (!out.empty()) out += '/';
    out += name;
  }
  return out;
}

std::string_view without_trailing_slashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

// The last name of `path` (trailing slashes dropped); "/" for a path of slashes only.
std::string_view last_name(std::string_view path) {
  if (path.empty()) return path;
  path = without_trailing_slashes(path);
  // Taking the text after the last slash would give an empty name here. "/a/b//" gives "b".
  if (path == "/") return path;
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

struct DirectoryName {
  std::string_view key;  // lower case, without "_" and "-"
  Directory directory;
};

// Singular and plural names may share a folder. read_directory folds the page's name before
// comparing, so a key with a capital, "_" or "-" would never match.
constexpr DirectoryName kDirectoryNames[] = {
    {"home", Directory::Home},
    {"desktop", Directory::Desktop},
    {"document", Directory::Document},
    {"documents", Directory::Document},
    {"download", Directory::Download},
    {"downloads", Directory::Download},
    {"picture", Directory::Picture},
    {"pictures", Directory::Picture},
    {"audio", Directory::Audio},
    {"music", Directory::Audio},
    {"video", Directory::Video},
    {"videos", Directory::Video},
    {"public", Directory::Public},
    {"template", Directory::Template},
    {"templates", Directory::Template},
    {"config", Directory::Config},
    {"data", Directory::Data},
    {"localdata", Directory::LocalData},
    {"cache", Directory::Cache},
    {"runtime", Directory::Runtime},
    {"temp", Directory::Temp},
    {"executable", Directory::Executable},
    {"font", Directory::Font},
    {"fonts", Directory::Font},
    {"appconfig", Directory::AppConfig},
    {"appdata", Directory::AppData},
    {"applocaldata", Directory::AppLocalData},
    {"appcache", Directory::AppCache},
    {"applog", Directory::AppLog},
};

// directory_name uses the numeric value of a Directory as the index, so the order must follow the
// enum and a new value needs its name at the same place.
constexpr std::string_view kDirectoryNamesShown[] = {
    "Home",     "Desktop",   "Document", "Download",     "Picture",  "Audio",   "Video", "Public",
    "Template", "Config",    "Data",     "LocalData",    "Cache",    "Runtime", "Temp",  "Executable",
    "Font",     "AppConfig", "AppData",  "AppLocalData", "AppCache", "AppLog",
};

std::optional<std::string> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  // An unset, empty or relative value counts as missing, so callers get either an absolute path or
  // nothing.
  if (!value || value[0] != '/') return std::nullopt;
  return std::string(value);
}

std::optional<std::string> glib_folder(const gchar* folder) {
  // GLib answers null for a special folder that is not set up. The text is copied because GLib
  // owns the original.
  if (!folder || folder[0] != '/') return std::nullopt;
  return std::string(folder);
}

std::optional<std::string> special_folder(GUserDirectory which) { return glib_folder(g_get_user_special_dir(which)); }

// The state of one call. It keeps references and a view, so it must not outlive the arguments it
// was built from; run_path_facility uses it up within one expression.
class PathCall {
 public:
  PathCall(const PathSources& sources, std::string_view name, const Invocation& call)
      : sources_(sources), name_(name), call_(call) {}

  Step<json> run();

 private:
  Step<std::string> path_text(const json* value, std::string_view key) const {
    if (!value || !value->is_string()) return refuse(invalid_args_text(key, name_, "a string"));
    const auto& text = value->get_ref<const std::string&>();
    // A JSON string can carry a NUL, at which C file functions would stop, so the path they used
    // would be shorter than the one given.
    if (text.find('\0') != std::string::npos) return refuse(invalid_args_text(key, name_, "a path without NUL bytes"));
    return text;
  }
  Step<std::string> path() const { return path_text(call_.arg("path"), "path"); }

  Step<std::vector<std::string>> paths() const {
    const json* list = call_.arg("paths");
    if (!list || !list->is_array()) return refuse(invalid_args_text("paths", name_, "a list of strings"));
    std::vector<std::string> out;
    out.reserve(list->size());
    // The first bad entry refuses the whole list. An empty list is accepted: path.join then
    // answers "." and path.resolve the working directory.
    for (const auto& item : *list) {
      auto one = path_text(&item, "paths");
      if (!one) return std::unexpected(one.error());
      out.push_back(std::move(*one));
    }
    return out;
  }

  Step<json> resolve_directory();

  const PathSources& sources_;
  std::string_view name_;
  const Invocation& call_;
};

Step<json> PathCall::resolve_directory() {
  const json* which = call_.arg("directory");
  auto directory = which && which->is_string() ? read_directory(which->get_ref<const std::string&>()) : std::nullopt;
  if (!directory) return refuse(invalid_args_text("directory", name_, "a directory name"));
  std::string relative;
  // A missing or null `path` means the folder itself. Any other value that is not a string is
  // refused.
  if (const json* p = call_.arg("path"); p && !p->is_null()) {
    auto text = path_text(p, "path");
    if (!text) return std::unexpected(text.error());
    relative = std::move(*text);
  }
  // A source that was not set is treated like a folder that the system does not have.
  auto folder = sources_.folder ? sources_.folder(*directory) : std::nullopt;
  if (!folder) return refuse(fmt::format("unknown path: the system has no {} folder", directory_name(*directory)));
  auto inside = path_inside(*folder, relative);
  // The errors of path_inside are worded as what was expected, such as "a relative path", so that
  // they fit this text in the way "a string" does above.
  if (!inside) return refuse(invalid_args_text("path", name_, inside.error().text()));
  return json(*inside);
}

Step<json> PathCall::run() {
  // This call and the two below come first because they do not require a `path` string, which the
  // code further down insists on.
  if (name_ == "path.resolve_directory") return resolve_directory();
  if (name_ == "path.join" || name_ == "path.resolve") {
    auto parts = paths();
    if (!parts) return std::unexpected(parts.error());
    if (name_ == "path.join") return json(path_join(*parts));
    // The working directory is read only when no part is absolute.
    std::optional<std::string> cwd = std::string();
    // With an absolute part, path_resolve stops before it needs the working directory, and the
    // empty string set above is passed unused. That initial value also keeps the dereference below
    // valid.
    if (std::none_of(parts->begin(), parts->end(), [](const std::string& p) { return path_is_absolute(p); })) {
      cwd = sources_.cwd ? sources_.cwd() : std::nullopt;
      if (!cwd) return refuse("the working directory cannot be read");
    }
    return json(path_resolve(*parts, *cwd));
  }
  // The remaining calls need a `path` string. It is checked before the name, so an unknown "path."
  // name without one is refused for its argument and not as unavailable.
  auto p = path();
  if (!p) return std::unexpected(p.error());
  if (name_ == "path.normalize") return json(path_normalize(*p));
  if (name_ == "path.dirname") return json(path_dirname(*p));
  if (name_ == "path.extname") return json(path_extname(*p));
  if (name_ == "path.is_absolute") return json(path_is_absolute(*p));
  if (name_ == "path.basename") {
    std::optional<std::string> ext;
    if (const json* e = call_.arg("ext"); e && !e->is_null()) {
      auto text = path_text(e, "ext");
      if (!text) return std::unexpected(text.error());
      ext = std::move(*text);
    }
    return json(path_basename(*p, ext));
  }
  return refuse(facility_not_available_text(name_));
}

}  // namespace

std::string path_normalize(std::string_view path) {
  if (path.empty()) return ".";
  const bool absolute = path.front() == '/';
  const bool trailing = path.back() == '/';
  std::string out = collapse(path, absolute);
  // Handled before the trailing slash is added, or "/" would come out as "//". "a/.." gives ".",
  // "a/../" gives "./" and "/.." gives "/".
  if (out.empty()) return absolute ? "/" : trailing ? "./" : ".";
  // A trailing slash is kept, though as a single one: "/a/b/../c//" gives "/a/c/".
  if (trailing) out += '/';
  return absolute ? "/" + out : out;
}

std::string path_join(std::span<const std::string> parts) {
  std::string joined;
  for (const auto& part : parts) {
    // Skipped because a last empty part would otherwise leave a trailing slash, turning "a" into
    // "a/".
    if (part.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  // An absolute later part does not start afresh: "/a" and "/b" give "/a/b" here, whereas
  // path_resolve gives "/b".
  return path_normalize(joined);
}

std::string path_resolve(std::span<const std::string> parts, std::string_view cwd) {
  std::string resolved;
  bool absolute = false;
  // Runs from the last part back to the nearest absolute one, putting each in front. For "/x", "a"
  // and "../b" the text grows from "../b" to "a/../b" to "/x/a/../b", which collapses to "/x/b".
  // Parts before an absolute one have no effect.
  for (size_t i = parts.size(); i-- > 0 && !absolute;) {
    if (parts[i].empty()) continue;
    resolved = parts[i] + (resolved.empty() ? "" : "/") + resolved;
    absolute = path_is_absolute(parts[i]);
  }
  // `cwd` must be absolute, since the slash added below would otherwise make it start at the root.
  // If no part has text, the result is `cwd` itself, collapsed.
  if (!absolute) resolved = std::string(cwd) + (resolved.empty() ? "" : "/") + resolved;
  return "/" + collapse(resolved, true);
}

std::string path_dirname(std::string_view path) {
  if (path.empty()) return ".";
  path = without_trailing_slashes(path);
  if (path == "/") return "/";
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // The cut keeps its slash so that "/a" leaves "/" and not an empty text. Surplus slashes then
  // go: "/a//b" is cut to "/a//" and becomes "/a".
  path = without_trailing_slashes(path.substr(0, slash + 1));
  return std::string(path);
}

std::string path_basename(std::string_view path, std::optional<std::string_view> ext) {
  std::string_view name = last_name(path);
  // The name must be longer than the extension, so that something is left: ".txt" without ".txt"
  // stays ".txt", while "a.txt" becomes "a".
  if (ext && !ext->empty() && name != "/" && name.size() > ext->size() && name.ends_with(*ext))
    name.remove_suffix(ext->size());
  return std::string(name);
}

std::string path_extname(std::string_view path) {
  std::string_view name = last_name(path);
  if (name == "/") return "";
  // Leading dots belong to the name and do not start an extension. In ".bashrc" the last dot, at
  // 0, lies before the first other character, at 1, so the answer is empty; "a.tar.gz" gives
  // ".gz".
  size_t first = name.find_first_not_of('.');
  if (first == std::string_view::npos) return "";
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot < first) return "";
  return std::string(name.substr(dot));
}

bool path_is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

std::optional<Directory> read_directory(std::string_view name) {
  std::string key;
  for (char c : name) {
    if (c == '_' || c == '-') continue;
    // Folds ASCII letters only, independent of the locale: "App_Local-Data" becomes
    // "applocaldata".
    key += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  for (const auto& entry : kDirectoryNames) {
    if (entry.key == key) return entry.directory;
  }
  return std::nullopt;
}

std::string_view directory_name(Directory directory) { return kDirectoryNamesShown[static_cast<size_t>(directory)]; }

base::Result<std::string> path_inside(std::string_view folder, std::string_view path) {
  if (path_is_absolute(path)) return base::fail("a relative path");
  // Normalised before the test, so that a ".." which cancels out is accepted: "a/../b" becomes "b"
  // and passes, "a/../../b" becomes "../b" and is refused.
  std::string relative = path_normalize(path);
  // A normalised relative path has its remaining ".." names at the front, so looking there is
  // enough. The slash in the second test lets a name such as "..notes" through.
  if (relative == ".." || relative.starts_with("../")) return base::fail("a path that stays inside the folder");
  std::string folder_text(folder);
  std::string parts[] = {folder_text, relative};
  return path_join(parts);
}

PathSources system_path_sources(std::function<std::string()> identifier) {
  PathSources sources;
  // The identifier is kept as a function and asked at each lookup that needs it, not when the
  // sources are made.
  sources.folder = [identifier = std::move(identifier)](Directory directory) -> std::optional<std::string> {
    switch (directory) {
      case Directory::Home:
        return glib_folder(g_get_home_dir());
      case Directory::Desktop:
        return special_folder(G_USER_DIRECTORY_DESKTOP);
      case Directory::Document:
        return special_folder(G_USER_DIRECTORY_DOCUMENTS);
      case Directory::Download:
        return special_folder(G_USER_DIRECTORY_DOWNLOAD);
      case Directory::Picture:
        return special_folder(G_USER_DIRECTORY_PICTURES);
      case Directory::Audio:
        return special_folder(G_USER_DIRECTORY_MUSIC);
      case Directory::Video:
        return special_folder(G_USER_DIRECTORY_VIDEOS);
      case Directory::Public:
        return special_folder(G_USER_DIRECTORY_PUBLIC_SHARE);
      case Directory::Template:
        return special_folder(G_USER_DIRECTORY_TEMPLATES);
      case Directory::Config:
        return glib_folder(g_get_user_config_dir());
      case Directory::Data:
      case Directory::LocalData:
        return glib_folder(g_get_user_data_dir());
      case Directory::Cache:
        return glib_folder(g_get_user_cache_dir());
      case Directory::Runtime:
        // Read from the environment because GLib's own function falls back to the cache folder
        // when the variable is unset. Here that case means no folder.
        return absolute_env("XDG_RUNTIME_DIR");
      case Directory::Temp:
        return glib_folder(g_get_tmp_dir());
      case Directory::Executable: {
        if (auto bin = absolute_env("XDG_BIN_HOME")) return bin;
        auto home = glib_folder(g_get_home_dir());
        if (!home) return std::nullopt;
        return *home + "/.local/bin";
      }
      case Directory::Font: {
        auto data = glib_folder(g_get_user_data_dir());
        if (!data) return std::nullopt;
        return *data + "/fonts";
      }
      case Directory::AppConfig:
      case Directory::AppCache: {
        auto base = glib_folder(directory == Directory::AppConfig ? g_get_user_config_dir() : g_get_user_cache_dir());
        std::string id = identifier ? identifier() : std::string();
        // Without an identifier the answer is none, rather than the base folder that all
        // applications share. With "my-app" the configuration folder ends in "/my-app".
        if (!base || id.empty()) return std::nullopt;
        return *base + "/" + id;
      }
      case Directory::AppData:
      case Directory::AppLocalData:
      case Directory::AppLog: {
        auto folder = app_folder();
        if (!folder) return std::nullopt;
        // Both data folders are the application's folder itself, and the logs lie in "logs" below
        // it.
        return directory == Directory::AppLog ? *folder + "/logs" : *folder;
      }
    }
    return std::nullopt;
  };
  // getcwd itself, not GLib's reading of it, which answers "/" when the folder cannot be read.
  sources.cwd = []() -> std::optional<std::string> {
    // With an error code the call reports failure without throwing. A working directory that has
    // been deleted then gives none, which path.resolve turns into a refusal.
    std::error_code error;
    auto cwd = std::filesystem::current_path(error);
    if (error || !cwd.is_absolute()) return std::nullopt;
    return cwd.string();
  };
  return sources;
}

bool run_path_facility(const PathSources& sources, std::string_view name, const Invocation& call,
                       const Responder& responder) {
  // False leaves the responder untouched, so the caller can still answer. Once the prefix matches,
  // the call is answered here even when the rest of the name is unknown.
  if (!name.starts_with("path.")) return false;
  answer_outcome(responder, PathCall(sources, name, call).run());
  return true;
}

}  // namespace scrivlane::platform::gtk
