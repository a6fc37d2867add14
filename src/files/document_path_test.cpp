/*
 * Checks canonicalize_document_path against a real temporary folder holding a file, a subfolder
 * and a symbolic link to it. Most cases are tables of a path and one expected string, which
 * text_of makes out of either outcome. The working folder and an injected fault cover relative
 * paths, and the last test reads error texts directly.
 */
#include "files/document_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/durable_file.h"
#include "platform/fault_plan.h"
#include "platform/testing/temp_dir.h"

namespace scrivlane::files {
namespace {

using platform::testing::TempDir;

class DocumentPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The temporary folder may itself lie behind a symbolic link, so expected paths are built from
    // its resolved form, while the inputs use the spelling dir gives.
    real = *platform::real_path(dir.path());
    dir.write("book.md", "# Book\n");
    ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
    ASSERT_EQ(::symlink((dir / "sub").c_str(), (dir / "via").c_str()), 0);
  }
  // The "ok:" prefix keeps a resolved path from being mistaken for an error text.
  std::string text_of(std::string_view path) {
    auto got = canonicalize_document_path(path);
    return got ? "ok:" + *got : got.error().text();
  }
  TempDir dir;
  std::string real;
};

TEST_F(DocumentPathTest, ResolvesExistingAndNewFiles) {
  struct Case {
    std::string path;
    std::string expected;
  } cases[] = {
      {dir / "book.md", "ok:" + real + "/book.md"},
      {dir / "sub/../book.md", "ok:" + real + "/book.md"},
      {dir / "./book.md", "ok:" + real + "/book.md"},
      {dir / "via/new.md", "ok:" + real + "/sub/new.md"},  // folder resolved, name appended
      {dir / "sub//new.md", "ok:" + real + "/sub/new.md"},
      {dir / "new.md/", "ok:" + real + "/new.md"},  // a trailing separator is not a component
  };
  for (const Case& c : cases) EXPECT_EQ(text_of(c.path), c.expected) << c.path;
}

TEST_F(DocumentPathTest, Refusals) {
  // Each row stops at a different point: "missing/.." does not exist and ends in no plain name;
  // "nowhere/new.md" has a name, but its folder fails to resolve too; "book.md/child" fails with
  // ENOTDIR, which skips the attempt for new files.
  struct Case {
    std::string path;
    std::string expected;
  } cases[] = {
      {"", "document reference must not be empty"},
      {dir / "missing/..", "document reference must name a file leaf"},
      {dir / "nowhere/new.md", "cannot canonicalize document reference: No such file or directory (os error 2)"},
      {dir / "book.md/child", "cannot canonicalize document reference: Not a directory (os error 20)"},
      // A path that no system call can take; it must not name the file before the NUL.
      {dir / "book.md" + std::string("\0.md", 4),
       "cannot canonicalize document reference: Invalid argument (os error 22)"},
      {std::string("\0", 1), "cannot canonicalize document reference: Invalid argument (os error 22)"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_of(c.path), c.expected) << c.path;

  // The \xff file exists and the \xfe one does not, so both the direct lookup and the
  // folder-plus-name way reach the UTF-8 check.
  dir.write("bad\xff.md", "");
  EXPECT_EQ(text_of(dir / "bad\xff.md"), "document reference path is not valid UTF-8");
  EXPECT_EQ(text_of(dir / "bad\xfe.md"), "document reference path is not valid UTF-8");
}

TEST_F(DocumentPathTest, RelativePathsJoinTheWorkingFolder) {
  // The working folder belongs to the whole process, so results are only collected while it is
  // changed and compared after it is restored; a failed comparison then cannot affect later tests.
  char old_cwd[4096];
  ASSERT_NE(::getcwd(old_cwd, sizeof old_cwd), nullptr);
  ASSERT_EQ(::chdir((dir / "sub").c_str()), 0);
  std::string existing = text_of("../book.md");
  std::string fresh = text_of("new.md");
  std::string failed;
  {
    platform::ScopedFaultPlan faults;
    faults.fail(platform::FileOp::CurrentDir);
    failed = text_of("new.md");
  }
  ASSERT_EQ(::chdir(old_cwd), 0);
  EXPECT_EQ(existing, "ok:" + real + "/book.md");
  EXPECT_EQ(fresh, "ok:" + real + "/sub/new.md");
  EXPECT_EQ(failed, "cannot canonicalize document reference: Input/output error (os error 5)");
}

// canonicalize_document_path does not return these two kinds, so their texts are checked on errors
// built by hand.
TEST(DocumentRefError, TextsOfTheReadersOwnChecks) {
  EXPECT_EQ((DocumentRefError{DocumentRefErrorKind::NotAbsolute, {}}.text()), "document reference must be absolute");
  EXPECT_EQ((DocumentRefError{DocumentRefErrorKind::NotCanonical, {}}.text()),
            "document reference must use its canonical spelling");
}

}  // namespace
}  // namespace scrivlane::files
