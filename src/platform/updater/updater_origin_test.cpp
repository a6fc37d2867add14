#include "platform/updater/updater_origin.h"

#include <gtest/gtest.h>

namespace scrivlane::platform {
namespace {

TEST(UpdaterOriginTest, OriginsAsTheUrlParserReadsThem) {
  struct Case {
    const char* url;
    UpdateOrigin origin;
  };
  const Case cases[] = {
      {"https://Example.COM/a?b#c", {"https", "example.com", 443}},
      {"HTTPS://example.com:443/", {"https", "example.com", 443}},
      {"https://example.com:8443/x", {"https", "example.com", 8443}},
      {"http://127.0.0.1/x", {"http", "127.0.0.1", 80}},
      {"http://[::1]:9/x", {"http", "[::1]", 9}},
      {"http://localhost:1/", {"http", "localhost", 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto read = read_update_address(c.url);
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(read->origin, c.origin);
  }
}

TEST(UpdaterOriginTest, RefusedAddresses) {
  for (const char* url : {"https://127.0.0.1:1\\@example.com/x", "https://user@example.com/",
                          "https://:pw@example.com/", "http://example.com/", "http://127.0.0.1.example.com/",
                          "ftp://127.0.0.1/", "file:///etc/x", "/relative", "not a url"}) {
    SCOPED_TRACE(url);
    EXPECT_FALSE(read_update_address(url));
  }
}

TEST(UpdaterOriginTest, RedirectsResolveAndKeepToHttps) {
  auto from = read_update_address("https://example.com/releases/latest/m.json");
  ASSERT_TRUE(from);
  auto relative = follow_update_redirect(*from, "../v2/a.tar.gz");
  ASSERT_TRUE(relative) << relative.error().text();
  EXPECT_EQ(relative->url, "https://example.com/releases/v2/a.tar.gz");
  EXPECT_FALSE(follow_update_redirect(*from, "http://127.0.0.1/x")) << "https to http";
  EXPECT_FALSE(follow_update_redirect(*from, "//user@other.example/x"));

  auto loopback = read_update_address("https://127.0.0.1:5/m.json");
  ASSERT_TRUE(loopback);
  auto down = follow_update_redirect(*loopback, "http://localhost:6/a");
  ASSERT_TRUE(down) << "between loopback hosts http is allowed";
  EXPECT_EQ(down->origin, (UpdateOrigin{"http", "localhost", 6}));
}

TEST(UpdaterOriginTest, LoopbackHosts) {
  for (const char* host : {"localhost", "127.0.0.1", "127.200.3.4", "[::1]"})
    EXPECT_TRUE(is_loopback_host(host)) << host;
  for (const char* host : {"128.0.0.1", "localhost.example.com", "127.0.0.1.example.com", "::1", ""})
    EXPECT_FALSE(is_loopback_host(host)) << host;
}

}  // namespace
}  // namespace scrivlane::platform
