/*
 * Checks the path helpers against tables of inputs and exact results, and the text form of OsError
 * as well. The comparison table puts each pair through both same_path and path_key, so the two
 * cannot drift apart unnoticed.
 */
#include "base/path.h"

#include <gtest/gtest.h>

#include "base/os_error.h"

namespace scrivlane::base {
namespace {

TEST(Path, ComparedComponentByComponent) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"/x/a.json", "/x//a.json", true},
      {"a/b/", "a/./b", true},
      {"a/b", "a/b/.", true},
      {"a/../b", "b", false},
      {"./a", "a", false},  // a leading "." is kept
      {"/a", "a", false},
      {"//a", "/a", true},
      {"", "", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(same_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
    // Comparing with `c.same` catches keys that merge different paths as well as keys that
    // separate equal ones.
    EXPECT_EQ(path_key(c.a) == path_key(c.b), c.same) << c.a << " vs " << c.b;
  }
  EXPECT_EQ(path_key("/x//y/./z/"), "/x/y/z");
}

// A missing name does not imply a missing parent: "notes/.." has no file name, yet cutting its
// last component leaves "notes". An empty parent (".") is also distinct from no parent ("/").
TEST(Path, FileNameAndParent) {
  struct Case {
    const char* path;
    std::optional<std::string_view> name;
    std::optional<std::string> parent;
  } cases[] = {
      {"/notes/book.md", "book.md", "/notes"},
      {"a/b.md/", "b.md", "a"},
      {"a/b.md/.", "b.md", "a"},
      {"book.md", "book.md", ""},
      {"/book.md", "book.md", "/"},
      {"/", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"notes/..", std::nullopt, "notes"},
      {".", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(path_file_name(c.path), c.name) << c.path;
    EXPECT_EQ(path_parent(c.path), c.parent) << c.path;
  }
}

TEST(Path, StemExtensionAndJoin) {
  EXPECT_EQ(file_stem("archive.tar.md"), "archive.tar");
  EXPECT_EQ(file_stem("README"), "README");
  EXPECT_EQ(file_stem(".hidden"), ".hidden");
  EXPECT_EQ(file_extension("notes.txt"), "txt");
  EXPECT_EQ(file_extension(".hidden"), std::nullopt);
  EXPECT_EQ(join_path("/a", "b"), "/a/b");
  // The root already ends in a separator, so no second one is added.
  EXPECT_EQ(join_path("/", "b"), "/b");
  EXPECT_EQ(join_path("", "b"), "b");
  EXPECT_EQ(join_path("/a", "/b"), "/b");
}

// Errors built from a number end in "(os error N)", while a text given to from_message comes back
// unchanged.
TEST(OsError, TextCarriesTheErrorNumber) {
  EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
  EXPECT_EQ(OsError::from_errno(13).text(), "Permission denied (os error 13)");
  EXPECT_EQ(OsError::from_message("failed to write whole buffer").text(), "failed to write whole buffer");
}

}  // namespace
}  // namespace scrivlane::base
