#include "ipc/document_ref.h"

#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace scrivlane::ipc {
namespace {

namespace fs = std::filesystem;

// A real folder with a file, a subfolder and a symbolic link to the subfolder.
class DocumentRefTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/scrivlane-docref-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    char resolved[PATH_MAX];
    ASSERT_NE(realpath(tmpl, resolved), nullptr);
    dir_ = resolved;
    std::ofstream(dir_ + "/a.md") << "# a\n";
    fs::create_directory(dir_ + "/sub");
    std::ofstream(dir_ + "/sub/b.md") << "# b\n";
    fs::create_directory_symlink(dir_ + "/sub", dir_ + "/link");
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string dir_;
};

TEST_F(DocumentRefTest, AcceptsOnlyTheCanonicalSpelling) {
  const std::string canonical = "document reference must use its canonical spelling";
  struct Case {
    std::string text;
    std::string error;  // empty: accepted as given
  } cases[] = {
      {dir_ + "/a.md", ""},
      {dir_ + "/sub/b.md", ""},
      {dir_ + "/new.md", ""},  // a file that does not exist yet, in an existing folder
      {"", "document reference must not be empty"},
      {"a.md", "document reference must be absolute"},
      {"./" + dir_, "document reference must be absolute"},
      {dir_ + "/sub/../a.md", canonical},
      {"/no/such/folder/../x.md", canonical},  // refused without touching the disk
      {dir_ + "/./a.md", canonical},
      {dir_ + "//a.md", canonical},
      {dir_ + "/sub/", canonical},
      {dir_ + "/new.md/", canonical},
      {dir_ + "/link/b.md", canonical},
      {dir_ + "/link/new.md", canonical},
  };
  for (const auto& c : cases) {
    auto r = parse_document_ref(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error().text();
      EXPECT_EQ(*r, c.text);
    } else {
      ASSERT_FALSE(r.has_value()) << c.text;
      EXPECT_EQ(r.error().text(), c.error) << c.text;
    }
  }
}

TEST_F(DocumentRefTest, ResolutionFailuresKeepTheirOwnText) {
  // "." in a path whose folders do not exist fails in resolution, not as a spelling.
  auto missing = parse_document_ref(dir_ + "/missing/./a.md");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().text().starts_with("cannot canonicalize document reference: ")) << missing.error().text();

  auto not_utf8 = parse_document_ref(dir_ + "/\xff.md");
  ASSERT_FALSE(not_utf8.has_value());
  EXPECT_EQ(not_utf8.error().text(), "document reference path is not valid UTF-8");

  EXPECT_EQ(read_document_ref(base::Json(5)).error().text(), "invalid type: integer `5`, expected a string");
  EXPECT_EQ(read_document_ref(base::Json(dir_ + "/a.md")).value(), dir_ + "/a.md");
}

}  // namespace
}  // namespace scrivlane::ipc
