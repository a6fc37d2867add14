// The dragged list of files as the page gets it. Needs no display.
#include "platform/gtk/file_drop.h"

#include <gtest/gtest.h>

namespace scrivlane::platform::gtk {
namespace {

// Runs a table of raw lists through the parser and compares whole vectors, so the order of the
// paths counts as well as their content. Cases that expect an empty vector cover input which GLib
// refuses to convert, such as a relative path or an encoded NUL.
TEST(FileDrop, TakesTheLocalFilesOfAUriList) {
  struct Case {
    const char* what;
    std::string list;
    std::vector<std::string> paths;
  };
  const Case cases[] = {
      {"two files, CR LF",
       "file:///home/a/One.md\r\nfile:///tmp/two%20words.txt\r\n",
       {"/home/a/One.md", "/tmp/two words.txt"}},
      {"LF, no final line end", "file:///a\nfile:///b", {"/a", "/b"}},
      {"comments and blank lines", "# from a file manager\r\n\r\nfile:///a\r\n", {"/a"}},
      {"encoded Chinese name", "file:///tmp/%E5%A2%A8%E5%B2%9A.md\r\n", {"/tmp/墨岚.md"}},
      {"localhost is this host", "file://localhost/etc/hosts\r\n", {"/etc/hosts"}},
      {"other schemes and hosts left out",
       "https://x.example/a\r\nfile://elsewhere/b\r\nmailto:a@b\r\nfile:///c\r\n",
       {"/c"}},
      {"no file at all", "https://x.example/\r\n", {}},
      {"not URIs", "/plain/path\r\nfile:relative\r\n", {}},
      {"an encoded NUL is no path", "file:///a%00b\r\n", {}},
  };
  for (const auto& c : cases) {
    // The trace names the row in a failure message, and EXPECT_EQ lets the remaining rows run
    // after one has failed.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(file_paths_of_uri_list(c.list), c.paths);
  }
}

}  // namespace
}  // namespace scrivlane::platform::gtk
