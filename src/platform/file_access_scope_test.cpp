/*
 * Exercises the scope against real files, links and a FIFO, since its answers depend on what
 * realpath and open find on disk. The fixture builds a new tree for each test and removes it
 * afterwards; one test also changes HOME for the whole process and puts it back. The last test
 * needs no disk, as it covers only the text expansion of $HOME.
 */
#include "platform/file_access_scope.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace scrivlane::platform {
namespace {

namespace fs = std::filesystem;

// A home folder and a folder outside it, each in its own temporary folder, with real files,
// links and a FIFO.
class ScopeFiles : public ::testing::Test {
 protected:
  // Two sibling folders under one root: the tests mostly allow home_, while outside_ holds the
  // targets its links lead to. The fatal assertions stop a test whose tree could not be built.
  void SetUp() override {
    char tmpl[] = "/tmp/scrivlane-scope-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    // The temporary folder may itself be reached through a link. Canonicalising the root lets the
    // tests compare their paths directly with the ones the scope returns.
    root_ = fs::canonical(tmpl).string();
    home_ = root_ + "/home";
    outside_ = root_ + "/outside";
    fs::create_directories(home_ + "/sub");
    fs::create_directories(outside_ + "/real");
    write(home_ + "/a.txt", "a");
    write(home_ + "/sub/b.txt", "bb");
    write(outside_ + "/secret.txt", "secret");
    write(outside_ + "/real/x.png", "png");
    fs::create_symlink(outside_ + "/secret.txt", home_ + "/link-out");
    fs::create_symlink(outside_, home_ + "/dir-out");
    fs::create_symlink(outside_ + "/real", outside_ + "/link-to-real");
    ASSERT_EQ(::mkfifo((home_ + "/pipe").c_str(), 0600), 0);
  }
  // remove_all deletes a symbolic link itself and does not follow it, so the links between the
  // folders do no harm here.
  void TearDown() override { fs::remove_all(root_); }

  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the next step looks at it.
  static void write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

  std::string root_;
  std::string home_;
  std::string outside_;
};

TEST_F(ScopeFiles, CanonicalisesRequestsAndComparesThemByComponents) {
  FileAccessScope scope;
  ASSERT_TRUE(scope.allow(home_ + "/**").has_value());
  struct Case {
    std::string path;
    bool allowed;
  };
  // In the last row the explicit length 8 keeps the NUL and the "x" after it. Without it the
  // string would end at "/a.txt", which is allowed, and the row would test nothing.
  const Case cases[] = {
      {home_ + "/a.txt", true},
      {home_ + "/sub/b.txt", true},
      {home_ + "//sub/./b.txt", true},
      {home_ + "/sub/../a.txt", true},
      {home_ + "/pipe", true},  // in the scope; `open` refuses it below
      {home_, false},           // the folder itself is not below it
      {home_ + "/missing.txt", false},
      {outside_ + "/secret.txt", false},
      {home_ + "/link-out", false},                      // a link out of the scope
      {home_ + "/dir-out/secret.txt", false},            // a folder link out of the scope
      {home_ + "/sub/../../outside/secret.txt", false},  // ".." out of it
      {root_ + "/home2/a.txt", false},
      {"a.txt", false},
      {home_ + std::string("/a.txt\0x", 8), false},
  };
  for (const Case& c : cases) EXPECT_EQ(scope.allows(c.path), c.allowed) << c.path;
  EXPECT_EQ(scope.resolve(home_ + "/sub/../a.txt"), home_ + "/a.txt");

  // A home folder spelled with a prefix sibling ("home" and "home2") is told apart.
  fs::create_directories(root_ + "/home2");
  // The "home2" row in the table was refused because the file did not exist. Now that it does,
  // realpath succeeds and the refusal has to come from the component comparison.
  write(root_ + "/home2/a.txt", "x");
  EXPECT_FALSE(scope.allows(root_ + "/home2/a.txt"));
}

TEST_F(ScopeFiles, AFolderAllowedThroughALinkCoversItsFilesByEitherPath) {
  FileAccessScope scope;
  ASSERT_TRUE(scope.allow(outside_ + "/link-to-real/**").has_value());
  // The stored pattern holds the link's target, not the link. Requests by either spelling
  // canonicalise to the same "/real/x.png", which is why both pass below.
  EXPECT_EQ(scope.patterns(), std::vector<std::string>{outside_ + "/real/**"});
  EXPECT_TRUE(scope.allows(outside_ + "/real/x.png"));
  EXPECT_TRUE(scope.allows(outside_ + "/link-to-real/x.png"));
  EXPECT_FALSE(scope.allows(outside_ + "/secret.txt"));  // a sibling of the folder
  // Allowing the same folder by its real path changes nothing.
  ASSERT_TRUE(scope.allow(outside_ + "/real/**").has_value());
  EXPECT_EQ(scope.patterns().size(), 1u);
  // A single file.
  ASSERT_TRUE(scope.allow(home_ + "/link-out").has_value());
  // The allowed link was stored as the file it points to, so that file is now in the scope under
  // its own path, while its neighbours stay out.
  EXPECT_TRUE(scope.allows(outside_ + "/secret.txt"));
  EXPECT_FALSE(scope.allows(home_ + "/a.txt"));
}

TEST_F(ScopeFiles, PatternsThatDoNotResolveAreRefusedAndNotAdded) {
  FileAccessScope scope;
  auto missing = scope.allow(home_ + "/missing/**");
  ASSERT_FALSE(missing.has_value());
  // Only the start is compared, because the rest is the system's own error text.
  EXPECT_TRUE(missing.error().text().starts_with("file-access pattern " + home_ + "/missing/** does not resolve: "))
      << missing.error().text();
  EXPECT_EQ(scope.allow("docs/**").error().text(), "invalid file-access pattern docs/**");
  // The length 4 carries the NUL and the "b" behind it into the view; a plain literal would stop
  // at "/a".
  EXPECT_FALSE(scope.allow(std::string_view("/a\0b", 4)).has_value());
  EXPECT_TRUE(scope.patterns().empty());
  EXPECT_FALSE(scope.allows(home_ + "/missing/x"));
}

TEST_F(ScopeFiles, OpensRegularFilesOnlyAndNeverBlocks) {
  FileAccessScope scope;
  ASSERT_TRUE(scope.allow(home_ + "/**").has_value());
  auto file = scope.open(home_ + "/sub/b.txt");
  ASSERT_TRUE(file.has_value()) << file.error().text();
  EXPECT_EQ(file->size, 2u);
  EXPECT_EQ(file->path, home_ + "/sub/b.txt");
  char buf[4] = {};
  // The buffer has room for 4 bytes but the file holds 2, so the read returns 2, in line with the
  // size reported above.
  EXPECT_EQ(::read(file->fd, buf, sizeof buf), 2);
  EXPECT_NE(::fcntl(file->fd, F_GETFD) & FD_CLOEXEC, 0);

  // No writer holds the FIFO: a blocking open would hang here.
  EXPECT_EQ(scope.open(home_ + "/pipe").error().text(), "`" + home_ + "/pipe` is not a regular file");
  // A folder can be opened for reading, and "sub" lies below the allowed folder, so this request
  // passes both the scope and the open and is refused by the file type check.
  EXPECT_EQ(scope.open(home_ + "/sub/").error().text(), "`" + home_ + "/sub/` is not a regular file");
  // The link resolves to a file outside the allowed folder, so the scope refuses it before
  // anything is opened, hence the different message.
  EXPECT_EQ(scope.open(home_ + "/link-out").error().text(),
            "path `" + home_ + "/link-out` is not in the file-access scope");
}

TEST_F(ScopeFiles, TheScopeStartsFromTheHomeFolder) {
  const char* old = std::getenv("HOME");
  // Copied because the setenv below may invalidate the pointer that getenv returned.
  const std::string saved = old ? old : "";
  ::setenv("HOME", (home_ + "/sub/..").c_str(), 1);
  FileAccessScope scope;
  const std::vector<std::string> start = {"$HOME/**", root_ + "/missing/**"};
  const std::vector<base::Error> refused = scope.allow_start(start);
  // HOME is restored before the assertions, since a failing ASSERT leaves the test at once and
  // would pass the altered value on to later tests.
  if (old) {
    ::setenv("HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_TRUE(refused[0].text().starts_with("file-access pattern " + root_ + "/missing/** does not resolve"));
  EXPECT_EQ(scope.patterns(), std::vector<std::string>{home_ + "/**"});
  EXPECT_TRUE(scope.allows(home_ + "/a.txt"));
}

// The cases cover a trailing slash on the home, a root home that must not give a double slash, a
// longer name that only begins with "$HOME", and an empty home, which matters only to patterns
// that need one.
TEST(FileAccessScope, HomeExpandsOnlyAsALeadingComponent) {
  EXPECT_EQ(expand_home_pattern("$HOME/**", "/home/u"), "/home/u/**");
  EXPECT_EQ(expand_home_pattern("$HOME/**", "/home/u/"), "/home/u/**");
  EXPECT_EQ(expand_home_pattern("$HOME", "/home/u"), "/home/u");
  EXPECT_EQ(expand_home_pattern("$HOME/**", "/"), "/**");
  EXPECT_EQ(expand_home_pattern("$HOMER/**", "/home/u"), "$HOMER/**");
  EXPECT_EQ(expand_home_pattern("/data/**", ""), "/data/**");
  EXPECT_EQ(expand_home_pattern("$HOME/**", ""), std::nullopt);
}

}  // namespace
}  // namespace scrivlane::platform
