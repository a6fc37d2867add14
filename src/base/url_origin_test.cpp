/*
 * Runs parse_url_origin over a table of URLs and the origin each must give, then asks
 * is_web_scheme about three literals. The rows cover web schemes, whose host is normalised and
 * must not be empty, other schemes, whose host is kept as written and may be empty or absent, and
 * texts without a valid scheme, which give none. Ports, paths and user info never appear in an
 * expected origin.
 */
#include "base/url_origin.h"

#include <gtest/gtest.h>

namespace scrivlane::base {
namespace {

TEST(UrlOrigin, SchemeAndHostAsUrlParsingYieldsThem) {
  const std::optional<std::string> none;
  const struct {
    std::string_view url;
    std::optional<UrlOrigin> origin;
  } cases[] = {
      {"https://SCRIVLANE.localhost:1420/path", UrlOrigin{"https", "scrivlane.localhost"}},
      {"HTTP://scrivlane.localhost", UrlOrigin{"http", "scrivlane.localhost"}},
      {"  http://a.example/\n", UrlOrigin{"http", "a.example"}},  // blanks around are dropped
      {"http:\\\\a.example\\x", UrlOrigin{"http", "a.example"}},  // web schemes take backslashes
      {"http:a.example/x", UrlOrigin{"http", "a.example"}},       // and any run of slashes
      {"https://user:pw@host.example:8/", UrlOrigin{"https", "host.example"}},
      {"http://%41.example/", UrlOrigin{"http", "a.example"}},  // decoded, then lower-cased
      {"http://[::1]:80/", UrlOrigin{"http", "[::1]"}},
      {"http://[::1/", std::nullopt},
      {"http:///x", UrlOrigin{"http", "x"}},
      {"http://", std::nullopt},
      {"http://?q", std::nullopt},
      {"http://:80", std::nullopt},
      {"scrivlane://localhost:9/index.html?x=1#top", UrlOrigin{"scrivlane", "localhost"}},
      {"scrivlane://LocalHost/", UrlOrigin{"scrivlane", "LocalHost"}},  // other schemes keep the host
      {"scrivlane:///x", UrlOrigin{"scrivlane", ""}},
      {"scrivlane:localhost", UrlOrigin{"scrivlane", none}},
      {"file:///scrivlane.localhost/index.html", UrlOrigin{"file", ""}},
      {"about:blank", UrlOrigin{"about", none}},
      {"a+b-c.d:x", UrlOrigin{"a+b-c.d", none}},
      {"1ab://x", std::nullopt},
      {"a_b://x", std::nullopt},
      {"/relative/path", std::nullopt},
      {":x", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_url_origin(c.url), c.origin) << c.url;
  EXPECT_TRUE(is_web_scheme("https"));
  // The match is case-sensitive, so callers pass the scheme already lower-cased by
  // parse_url_origin.
  EXPECT_FALSE(is_web_scheme("HTTP"));
  EXPECT_FALSE(is_web_scheme("scrivlane"));
}

}  // namespace
}  // namespace scrivlane::base
