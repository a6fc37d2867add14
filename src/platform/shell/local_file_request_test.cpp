/*
 * Checks the decoding of local-file URLs, the decoded path together with a real file-access scope,
 * and the decision on content and origin. The first and last tests are tables of plain values; the
 * middle one builds a small folder tree on disk, because dots are resolved by the scope and not by
 * the decoder.
 */
#include "platform/shell/local_file_request.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/file_access_scope.h"

namespace scrivlane::platform {
namespace {

namespace fs = std::filesystem;

TEST(LocalFileRequest, DecodesThePathTheUrlNames) {
  struct Case {
    std::string_view url;
    // No value means that the URL must be refused.
    std::optional<std::string_view> path;
  };
  const Case cases[] = {
      {"scrivlane-file://localhost/home/u/a.png", "/home/u/a.png"},
      {"scrivlane-file://localhost/home/u/%E4%BD%A0%20b.png?x=1#f", "/home/u/你 b.png"},
      {"SCRIVLANE-FILE://LOCALHOST/a", "/a"},
      {"scrivlane-file://localhost/home/%2e%2e/etc/hosts", "/home/../etc/hosts"},  // resolved by the scope
      {"scrivlane-file://localhost/a%00b", std::nullopt},
      {"scrivlane-file://localhost/a%2", std::nullopt},
      {"scrivlane-file://localhost/a%zz", std::nullopt},
      {"scrivlane-file://localhost/", std::nullopt},
      {"scrivlane-file://other/a", std::nullopt},
      {"scrivlane-file://localhost.x/a", std::nullopt},
      {"file:///etc/hosts", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    auto path = local_file_url_path(c.url);
    EXPECT_EQ(path.has_value(), c.path.has_value()) << c.url;
    // Guards the dereference: when only one side has a value, the check above has already reported
    // it.
    if (path && c.path) {
      EXPECT_EQ(*path, *c.path) << c.url;
    }
  }
  EXPECT_EQ(local_file_url_path("file:///x").error().text(), "not a local-file URL: file:///x");
  EXPECT_EQ(local_file_url_path("scrivlane-file://localhost/%00").error().text(),
            "invalid local-file path in scrivlane-file://localhost/%00");
}

TEST(LocalFileRequest, EscapedDotsAndNulsNeverLeaveTheScope) {
  // A writable array, since mkdtemp replaces the X characters in place.
  char tmpl[] = "/tmp/scrivlane-local-file-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  // The temporary folder may itself be reached through a symbolic link, so the pattern and the
  // URLs both use the resolved path.
  const std::string root = fs::canonical(tmpl).string();
  fs::create_directories(root + "/home");
  // The unnamed stream closes at the end of the statement, so the text is on disk before the scope
  // opens the file.
  std::ofstream(root + "/home/a.txt") << "a";
  std::ofstream(root + "/secret.txt") << "s";
  FileAccessScope scope;
  ASSERT_TRUE(scope.allow(root + "/home/**").has_value());
  // Chains the two steps as a request needs them: decode first, then let the scope open the
  // result. A failure of either counts as not served.
  auto served = [&](const std::string& url) {
    auto path = local_file_url_path(url);
    return path && scope.open(*path).has_value();
  };
  // The root starts with "/", which supplies the slash after the host.
  const std::string base = "scrivlane-file://localhost" + root;
  EXPECT_TRUE(served(base + "/home/a.txt"));
  // Decodes without error to "/home/../secret.txt" under the root. That file exists, so the
  // refusal has to come from the scope.
  EXPECT_FALSE(served(base + "/home/%2e%2e/secret.txt"));
  EXPECT_FALSE(served(base + "/home/%2E%2E/secret.txt"));
  // Stops in the decoder: the NUL would otherwise end the name after "a.txt" in a C call and hide
  // ".png".
  EXPECT_FALSE(served(base + "/home/a.txt%00.png"));
  fs::remove_all(root);
}

TEST(LocalFileRequest, ServedOnlyToLocalContentWithoutAForeignOrigin) {
  struct Case {
    PageContent main_frame;
    std::optional<std::string_view> origin;
    bool allowed;
  };
  const Case cases[] = {
      {PageContent::Local, std::nullopt, true},  // an <img> of the page
      {PageContent::Local, "scrivlane://localhost", true},
      {PageContent::Local, "http://127.0.0.1:8000", false},  // a fetch from a remote frame
      {PageContent::Local, "null", false},
      {PageContent::Local, "scrivlane://localhost/", false},
      {PageContent::Remote, std::nullopt, false},
      {PageContent::Remote, "scrivlane://localhost", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(local_file_request_allowed(c.main_frame, c.origin, "scrivlane"), c.allowed) << c.origin.value_or("-");
  }
  // A development build's page origin is the application's own; only that exact origin.
  const std::string_view dev = "http://scrivlane.localhost:5179";
  EXPECT_TRUE(local_file_request_allowed(PageContent::Local, dev, "scrivlane", dev));
  EXPECT_TRUE(local_file_request_allowed(PageContent::Local, "scrivlane://localhost", "scrivlane", dev));
  EXPECT_FALSE(local_file_request_allowed(PageContent::Local, "http://scrivlane.localhost:5180", "scrivlane", dev));
  // With no development origin passed, the same origin that was accepted above is foreign.
  EXPECT_FALSE(local_file_request_allowed(PageContent::Local, dev, "scrivlane"));
  EXPECT_FALSE(local_file_request_allowed(PageContent::Remote, dev, "scrivlane", dev));
}

}  // namespace
}  // namespace scrivlane::platform
