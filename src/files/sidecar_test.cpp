#include "files/sidecar.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/testing/temp_dir.h"

namespace scrivlane::files {
namespace {

using platform::testing::TempDir;

// The folder is made with its parents and opened; a link at the folder's own path is refused
// (a document folder unpacked from an archive must not choose where its sidecar files go), while
// a link among the parents is followed like any path to the document.
TEST(OpenSidecarDir, CreatesFoldersButNeverFollowsALinkAtItsOwnPath) {
  TempDir dir;
  auto made = open_sidecar_dir(dir / "deep/er/Book.rv");
  ASSERT_TRUE(made.has_value()) << made.error().text();
  EXPECT_TRUE(std::filesystem::is_directory(dir / "deep/er/Book.rv"));
  EXPECT_TRUE(open_sidecar_dir(dir / "deep/er/Book.rv").has_value());  // an existing folder

  ASSERT_EQ(::mkdir((dir / "elsewhere").c_str(), 0755), 0);
  ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (dir / "Linked.rv").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "nowhere").c_str(), (dir / "Dangling.rv").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "deep").c_str(), (dir / "via").c_str()), 0);
  dir.write("File.rv", "not a folder");

  struct Case {
    const char* folder;
    const char* error;
  } cases[] = {
      {"Linked.rv", "Too many levels of symbolic links (os error 40)"},
      {"Dangling.rv", "Too many levels of symbolic links (os error 40)"},
      {"File.rv", "File exists (os error 17)"},
  };
  for (const auto& c : cases) {
    auto opened = open_sidecar_dir(dir / c.folder);
    ASSERT_FALSE(opened.has_value()) << c.folder;
    EXPECT_EQ(opened.error().text(), c.error) << c.folder;
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir / "elsewhere"));
  EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));

  auto through_parent = open_sidecar_dir(dir / "via/Book.rv");
  ASSERT_TRUE(through_parent.has_value()) << through_parent.error().text();
  EXPECT_TRUE(std::filesystem::is_directory(dir / "deep/Book.rv"));
}

}  // namespace
}  // namespace scrivlane::files
