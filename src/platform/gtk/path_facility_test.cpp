// The path facilities: POSIX string work over tables of cases, and the folders joined with a
// relative path as the page calls them. Needs no display.
#include "platform/gtk/path_facility.h"

#include <glib.h>

#include <vector>

#include <gtest/gtest.h>

#include "platform/app_folder.h"
#include "platform/shell/shell_texts.h"

namespace scrivlane::platform::gtk {
namespace {

using nlohmann::json;

struct OneCase {
  std::string_view in;
  std::string_view out;
};

TEST(PathStrings, NormalizeDirnameBasenameExtname) {
  // A ".." removes the name before it, or stays when a relative path has none: "../a/../../b"
  // keeps the first "..", cancels "a" with the second, keeps the third and gives "../../b".
  // "/a/../.." is at the root after one step, so the second is dropped. A final "." leaves no
  // trailing slash, hence ".hidden".
  const OneCase normalize[] = {
      {"", "."},
      {"/", "/"},
      {"//", "/"},
      {"///a//b", "/a/b"},
      {".", "."},
      {"./", "./"},
      {"..", ".."},
      {"../", "../"},
      {"a/..", "."},
      {"a/../", "./"},
      {"a/b/", "a/b/"},
      {"./a", "a"},
      {"/../a", "/a"},
      {"/a/../..", "/"},
      {"../a/../../b", "../../b"},
      {"/a/./b/../c", "/a/c"},
      {"...", "..."},
      {".hidden/.", ".hidden"},
      {"墨/./文件.md", "墨/文件.md"},
  };
  for (const auto& c : normalize) EXPECT_EQ(path_normalize(c.in), c.out) << "normalize " << c.in;

  // Dirname cuts the string without normalising it: "../x" gives ".." and "./x" gives ".". For
  // "/a//b" both slashes before "b" go, so the answer is "/a", not "/a/".
  const OneCase dirname[] = {
      {"", "."},    {"/", "/"},   {"//", "/"},    {"a", "."},      {"a/", "."},
      {"/a", "/"},  {"/a/", "/"}, {"/a/b", "/a"}, {"/a/b/", "/a"}, {"/a//b", "/a"},
      {"a/b", "a"}, {"..", "."},  {"../x", ".."}, {"./x", "."},    {"/墨/文件.md", "/墨"},
  };
  for (const auto& c : dirname) EXPECT_EQ(path_dirname(c.in), c.out) << "dirname " << c.in;

  const OneCase basename[] = {
      {"", ""},
      {"/", "/"},
      {"//", "/"},
      {"a", "a"},
      {"/a/b", "b"},
      {"/a/b/", "b"},
      {"a//", "a"},
      {".", "."},
      {"..", ".."},
      {"/x/.bashrc", ".bashrc"},
      {"/墨/文件.md", "文件.md"},
  };
  for (const auto& c : basename) EXPECT_EQ(path_basename(c.in), c.out) << "basename " << c.in;

  // The search stays in the last name: "dir.x/file" has no extension although its folder has a
  // dot, while "a.d/" loses its slash first and gives ".d". Dots at the front do not count, so
  // ".bashrc.bak" still gives ".bak".
  const OneCase extname[] = {
      {"", ""},
      {"/", ""},
      {"a", ""},
      {"a.txt", ".txt"},
      {"a.b.c", ".c"},
      {"a.", "."},
      {".bashrc", ""},
      {".bashrc.bak", ".bak"},
      {"..", ""},
      {".", ""},
      {"...", ""},
      {"a.d/", ".d"},
      {"dir.x/file", ""},
      {"/墨/文件.md", ".md"},
      {"archive.tar.gz", ".gz"},
  };
  for (const auto& c : extname) EXPECT_EQ(path_extname(c.in), c.out) << "extname " << c.in;

  for (std::string_view p : {"/", "/a", "//a"}) EXPECT_TRUE(path_is_absolute(p)) << p;
  // "~" has no meaning here, so "~/a" is an ordinary relative path.
  for (std::string_view p : {"", "a", "./a", "~/a"}) EXPECT_FALSE(path_is_absolute(p)) << p;
}

TEST(PathStrings, BasenameCutsTheExtensionOnlyWhenTheNameIsMore) {
  EXPECT_EQ(path_basename("/a/notes.md", ".md"), "notes");
  EXPECT_EQ(path_basename("/a/notes.md/", ".md"), "notes");
  // The ending is compared as plain text and needs no dot, so cutting "md" leaves the dot behind.
  EXPECT_EQ(path_basename("notes.md", "md"), "notes.");
  // The name equals the ending, and cutting it would leave an empty name.
  EXPECT_EQ(path_basename("/a/.md", ".md"), ".md");
  EXPECT_EQ(path_basename("/a/notes.md", ".txt"), "notes.md");
  EXPECT_EQ(path_basename("/a/notes.md", ""), "notes.md");
  EXPECT_EQ(path_basename("文件.md", ".md"), "文件");
  EXPECT_EQ(path_basename("/", "/"), "/");
}

TEST(PathStrings, JoinAndResolve) {
  struct ListCase {
    std::vector<std::string> parts;
    std::string_view joined;
    std::string_view resolved;  // against the working directory "/w/d"
  };
  // Join takes an absolute part after the first as more text, so "a", "/b", "c" give "a/b/c";
  // resolve walks from the right, stops at "/b" and drops "a". Four ".." from "/w/d" reach the
  // root after two, and the other two change nothing. With ".", "./" join keeps the trailing slash
  // and resolve drops it.
  const ListCase cases[] = {
      {{}, ".", "/w/d"},
      {{"", ""}, ".", "/w/d"},
      {{"a", "b"}, "a/b", "/w/d/a/b"},
      {{"a", "", "b/"}, "a/b/", "/w/d/a/b"},
      {{"/a", "../b"}, "/b", "/b"},
      {{"a", "/b", "c"}, "a/b/c", "/b/c"},
      {{"/x", "y", "/z", "q"}, "/x/y/z/q", "/z/q"},
      {{"..", "..", "..", ".."}, "../../../..", "/"},
      {{"/"}, "/", "/"},
      {{".", "./"}, "./", "/w/d"},
      {{"墨", "文件.md"}, "墨/文件.md", "/w/d/墨/文件.md"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_join(c.parts), c.joined) << json(c.parts).dump();
    EXPECT_EQ(path_resolve(c.parts, "/w/d"), c.resolved) << json(c.parts).dump();
  }
}

TEST(PathFolders, DirectoryNamesAndTheRelativePathInside) {
  EXPECT_EQ(read_directory("AppData"), Directory::AppData);
  EXPECT_EQ(read_directory("app_data"), Directory::AppData);
  EXPECT_EQ(read_directory("appdata"), Directory::AppData);
  EXPECT_EQ(read_directory("Documents"), Directory::Document);
  EXPECT_EQ(read_directory("Music"), Directory::Audio);
  EXPECT_EQ(read_directory("local-data"), Directory::LocalData);
  // A space is not skipped as "_" and "-" are, so "App Data" is unknown, and "homes" fails because
  // Home has no plural form.
  for (std::string_view bad : {"", "Library", "App Data", "homes"}) EXPECT_FALSE(read_directory(bad)) << bad;
  EXPECT_EQ(directory_name(Directory::AppLocalData), "AppLocalData");
  EXPECT_EQ(directory_name(Directory::Home), "Home");

  EXPECT_EQ(path_inside("/h/u", ""), "/h/u");
  EXPECT_EQ(path_inside("/h/u/", "."), "/h/u");
  EXPECT_EQ(path_inside("/h/u", "a/../b/c.txt"), "/h/u/b/c.txt");
  EXPECT_EQ(path_inside("/h/u", "a/"), "/h/u/a/");
  // A name may begin with two dots: a whole ".." segment is what climbs, not the prefix.
  EXPECT_EQ(path_inside("/h/u", "..a"), "/h/u/..a");
  // Judged after normalising: "a/../../x" becomes "../x" and is refused, while "a/../b/c.txt"
  // above also holds ".." and passes.
  for (std::string_view out : {"/etc/passwd", "..", "../x", "a/../../x", "./../x"})
    EXPECT_FALSE(path_inside("/h/u", out)) << out;
}

// Runs the facilities against invented folders and a settable working directory, so the answers do
// not depend on the user or the XDG settings. GoogleTest builds a new fixture for each test, so a
// changed cwd_ does not reach the next one.
class PathCalls : public ::testing::Test {
 protected:
  PathCalls() {
    sources_.folder = [](Directory d) -> std::optional<std::string> {
      if (d == Directory::Public) return std::nullopt;
      return std::string("/f/") + std::string(directory_name(d));
    };
    // Reads the member at call time, so a test can reset cwd_ without making new sources.
    sources_.cwd = [this]() { return cwd_; };
  }

  // The call's answer: the value when resolved, else {"refused": text}.
  json call(std::string_view name, json args) {
    Invocation inv;
    inv.command = std::string(name);
    inv.args = std::move(args);
    std::optional<InvokeAnswer> got;
    // Captures a local by reference, so the answer has to come before this method returns; the
    // check below fails when none has come by then.
    inv.responder = Responder([&](InvokeAnswer a) { got = std::move(a); });
    EXPECT_TRUE(run_path_facility(sources_, name, inv, inv.responder));
    EXPECT_TRUE(got.has_value()) << name;
    if (!got) return nullptr;
    json value = json::parse(got->json);
    // The wrapper keeps a refusal from passing for a resolved string with the same text.
    return got->ok ? value : json{{"refused", value}};
  }

  PathSources sources_;
  std::optional<std::string> cwd_ = "/w/d";
};

TEST_F(PathCalls, EachFacilityAnswersFromItsArguments) {
  EXPECT_EQ(call("path.resolve_directory", {{"directory", "AppData"}}), "/f/AppData");
  EXPECT_EQ(call("path.resolve_directory", {{"directory", "Home"}, {"path", "notes/a.md"}}), "/f/Home/notes/a.md");
  // A null path reads like an absent one, not like a wrong type.
  EXPECT_EQ(call("path.resolve_directory", {{"directory", "Home"}, {"path", nullptr}}), "/f/Home");
  EXPECT_EQ(call("path.resolve", {{"paths", {"a", "../b"}}}), "/w/d/b");
  EXPECT_EQ(call("path.normalize", {{"path", "a//b/../c/"}}), "a/c/");
  EXPECT_EQ(call("path.join", {{"paths", {"/a", "b", "c.txt"}}}), "/a/b/c.txt");
  EXPECT_EQ(call("path.dirname", {{"path", "/a/b/c.txt"}}), "/a/b");
  EXPECT_EQ(call("path.extname", {{"path", "/a/b/c.txt"}}), ".txt");
  EXPECT_EQ(call("path.basename", {{"path", "/a/b/c.txt"}}), "c.txt");
  EXPECT_EQ(call("path.basename", {{"path", "/a/b/c.txt"}, {"ext", ".txt"}}), "c");
  EXPECT_EQ(call("path.is_absolute", {{"path", "/a"}}), true);
  EXPECT_EQ(call("path.is_absolute", {{"path", ""}}), false);
  // A name outside the facilities must stay free for others: the run gives false and the responder
  // is not used.
  Invocation other;
  other.responder = Responder([](InvokeAnswer) { ADD_FAILURE() << "answered a name that is not a path facility"; });
  EXPECT_FALSE(run_path_facility(sources_, "app.name", other, other.responder));
}

TEST_F(PathCalls, ArgumentsThatDoNotReadAreRefusedAndTheNextCallAnswers) {
  // The length is needed: built from the pointer alone, the string would end at the NUL and be
  // just "a".
  const std::string nul("a\0b", 3);
  struct Refused {
    std::string_view name;
    json args;
    std::string text;
  };
  // A list with a bad entry is reported under "paths" with what the entry should be ("a string");
  // a value that is no list gets "a list of strings". "Public" is a valid name whose folder the
  // fixture lacks, so it gets the unknown path text in place of an argument error.
  const Refused cases[] = {
      {"path.normalize", json::object(), invalid_args_text("path", "path.normalize", "a string")},
      {"path.dirname", {{"path", 7}}, invalid_args_text("path", "path.dirname", "a string")},
      {"path.normalize", {{"path", nul}}, invalid_args_text("path", "path.normalize", "a path without NUL bytes")},
      {"path.is_absolute", {{"path", nul}}, invalid_args_text("path", "path.is_absolute", "a path without NUL bytes")},
      {"path.basename",
       {{"path", "a"}, {"ext", nul}},
       invalid_args_text("ext", "path.basename", "a path without NUL bytes")},
      {"path.basename", {{"path", "a"}, {"ext", 1}}, invalid_args_text("ext", "path.basename", "a string")},
      {"path.join", {{"paths", "a"}}, invalid_args_text("paths", "path.join", "a list of strings")},
      {"path.join", {{"paths", {"a", 1}}}, invalid_args_text("paths", "path.join", "a string")},
      {"path.resolve", {{"paths", {"a", nul}}}, invalid_args_text("paths", "path.resolve", "a path without NUL bytes")},
      {"path.resolve_directory",
       {{"directory", "Library"}},
       invalid_args_text("directory", "path.resolve_directory", "a directory name")},
      {"path.resolve_directory",
       {{"directory", 3}},
       invalid_args_text("directory", "path.resolve_directory", "a directory name")},
      {"path.resolve_directory",
       {{"directory", "Home"}, {"path", "/etc/passwd"}},
       invalid_args_text("path", "path.resolve_directory", "a relative path")},
      {"path.resolve_directory",
       {{"directory", "Home"}, {"path", "a/../../x"}},
       invalid_args_text("path", "path.resolve_directory", "a path that stays inside the folder")},
      {"path.resolve_directory",
       {{"directory", "Home"}, {"path", nul}},
       invalid_args_text("path", "path.resolve_directory", "a path without NUL bytes")},
      {"path.resolve_directory", {{"directory", "Public"}}, "unknown path: the system has no Public folder"},
  };
  for (const auto& c : cases) {
    // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(call(c.name, c.args), (json{{"refused", c.text}})) << c.name << " " << c.args.dump();
    // A good call after each refusal shows that refusing leaves nothing behind to spoil the next
    // answer.
    EXPECT_EQ(call("path.normalize", {{"path", "a/./b"}}), "a/b");
  }
  cwd_.reset();
  EXPECT_EQ(call("path.resolve", {{"paths", {"a"}}}), (json{{"refused", "the working directory cannot be read"}}));
  // "/a" ends the walk before the working directory is needed, so its absence does no harm.
  EXPECT_EQ(call("path.resolve", {{"paths", {"/a", "b"}}}), "/a/b");
}

TEST(PathSystemFolders, TheApplicationsFoldersFollowTheResolverAndTheIdentifier) {
  // The resolver outlives this test, so the old one is kept and put back below; a failed EXPECT
  // does not skip that step.
  auto previous = set_app_folder_resolver_for_testing([] { return base::Result<std::string>("/data/com.test.app"); });
  PathSources sources = system_path_sources([] { return std::string("com.test.app"); });
  EXPECT_EQ(sources.folder(Directory::AppData), "/data/com.test.app");
  EXPECT_EQ(sources.folder(Directory::AppLocalData), "/data/com.test.app");
  EXPECT_EQ(sources.folder(Directory::AppLog), "/data/com.test.app/logs");
  EXPECT_EQ(sources.folder(Directory::AppConfig), std::string(g_get_user_config_dir()) + "/com.test.app");
  EXPECT_EQ(sources.folder(Directory::AppCache), std::string(g_get_user_cache_dir()) + "/com.test.app");
  EXPECT_EQ(sources.folder(Directory::Font), std::string(g_get_user_data_dir()) + "/fonts");
  EXPECT_EQ(sources.folder(Directory::Home), std::string(g_get_home_dir()));
  // The sources were made before this swap, yet the next answer changes: the resolver is asked at
  // each call, and its failure becomes no folder.
  set_app_folder_resolver_for_testing([] { return base::Result<std::string>(base::fail("unknown path")); });
  EXPECT_EQ(sources.folder(Directory::AppData), std::nullopt);
  set_app_folder_resolver_for_testing(std::move(previous));
  // An empty identifier would leave the user's shared config folder itself, so the answer must be
  // none.
  PathSources nameless = system_path_sources([] { return std::string(); });
  EXPECT_EQ(nameless.folder(Directory::AppConfig), std::nullopt);
  // ASSERT, not EXPECT, because the next line dereferences the value.
  ASSERT_TRUE(sources.cwd());
  EXPECT_TRUE(path_is_absolute(*sources.cwd()));
}

}  // namespace
}  // namespace scrivlane::platform::gtk
