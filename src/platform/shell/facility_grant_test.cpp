#include "platform/shell/facility_grant.h"

#include <set>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace scrivlane::platform {
namespace {

TEST(FacilityCatalogue, NamesAreUniqueDottedAndCarryTheirAreaAsPrefix) {
  std::set<std::string_view> names;
  for (const Facility& f : facility_catalogue()) {
    EXPECT_TRUE(names.insert(f.name).second) << "repeated: " << f.name;
    ASSERT_TRUE(is_facility_name(f.name)) << f.name;
    EXPECT_EQ(f.name.substr(0, f.name.find('.')), facility_area_name(f.area)) << f.name;
    EXPECT_EQ(find_facility(f.name)->area, f.area);
  }
  EXPECT_FALSE(find_facility("dialog.Message").has_value());
  EXPECT_FALSE(find_facility("v2_lifecycle_client_hello").has_value());
  EXPECT_FALSE(is_facility_name("v2_lifecycle_client_hello"));
}

TEST(FacilityGrant, ResolvesAgainstTheCatalogueAndMatchesWindowContentAndName) {
  const GrantEntry entries[] = {{"dialog.message", "main", PageContent::Local},
                                {"event.listen", "main", PageContent::Local},
                                {"event.emit", "other", PageContent::Remote}};
  auto grant = FacilityGrant::resolve(entries, {"https://*"});
  ASSERT_TRUE(grant.has_value()) << grant.error().text();
  EXPECT_EQ(grant->entries().size(), 3u);

  struct Case {
    std::string_view window;
    PageContent content;
    std::string_view facility;
    bool allowed;
  };
  const Case cases[] = {
      {"main", PageContent::Local, "dialog.message", true},   {"main", PageContent::Local, "event.listen", true},
      {"main", PageContent::Remote, "dialog.message", false},  // remote content gets nothing
      {"Main", PageContent::Local, "dialog.message", false},   // the label matches exactly
      {"main2", PageContent::Local, "dialog.message", false}, {"", PageContent::Local, "dialog.message", false},
      {"main", PageContent::Local, "dialog.confirm", false},  // in the catalogue, not granted
      {"main", PageContent::Local, "dialog.nothing", false},  // in no catalogue
      {"main", PageContent::Local, "event.emit", false},      // granted to another window and content
      {"other", PageContent::Remote, "event.emit", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(grant->allows(c.window, c.content, c.facility), c.allowed) << c.window << " " << c.facility;
  }

  const GrantEntry unknown[] = {{"dialog.message", "main", PageContent::Local},
                                {"dialog.nothing", "main", PageContent::Local}};
  auto refused = FacilityGrant::resolve(unknown, {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "unknown facility `dialog.nothing` in the grant");
  EXPECT_FALSE(FacilityGrant().allows("main", PageContent::Local, "dialog.message"));
}

TEST(UrlScope, MatchesStarRunsAndTheSchemeWithoutCase) {
  const std::vector<std::string> scope = {"mailto:*", "tel:*", "http://*", "https://*"};
  struct Case {
    std::string_view url;
    bool opens;
  };
  const Case cases[] = {
      {"https://x", true},
      {"mailto:a", true},
      {"HTTPS://x", true},
      {"Tel:1", true},
      {"tel:1", true},
      {"http://", true},  // "*" matches the empty run
      {"https://example.com/a?b#c", true},
      {"file:///etc/hosts", false},
      {"javascript:x", false},
      {"", false},
      {"https:/x", false},
      {" https://x", false},
      {"xhttps://x", false},
      {"mailto", false},
  };
  for (const Case& c : cases) EXPECT_EQ(url_in_scope(c.url, scope), c.opens) << c.url;

  // Only the scheme folds case; a "*" inside a pattern matches any run, backtracking as needed.
  const std::vector<std::string> inner = {"https://a*b*c/X"};
  EXPECT_TRUE(url_in_scope("HTTPS://aXbbYc/X", inner));
  EXPECT_FALSE(url_in_scope("https://abc/x", inner));
  EXPECT_FALSE(url_in_scope("https://abc/X/", inner));
  EXPECT_FALSE(url_in_scope("anything", {}));
}

TEST(PageContent, LocalOnlyForTheFrontendSchemeOnLocalhost) {
  struct Case {
    std::string_view url;
    PageContent content;
  };
  const Case cases[] = {
      {"scrivlane://localhost/", PageContent::Local},
      {"scrivlane://localhost/index.html?x#y", PageContent::Local},
      {"SCRIVLANE://localhost/", PageContent::Local},  // schemes are read in lower case
      {"scrivlane://localhost.evil/", PageContent::Remote},
      {"scrivlane://other/", PageContent::Remote},
      {"scrivlane:localhost", PageContent::Remote},
      {"http://localhost/", PageContent::Remote},
      {"http://127.0.0.1:5179/", PageContent::Remote},
      {"scrivlane-file://localhost/etc/hosts", PageContent::Remote},
      {"about:blank", PageContent::Remote},
      {"", PageContent::Remote},
  };
  for (const Case& c : cases) EXPECT_EQ(page_content(c.url, "scrivlane"), c.content) << c.url;
}

// Only a grant given a development origin counts that origin as local, and then only that origin
// exactly: the ordinary grant refuses the development server's address like any other site.
TEST(PageContent, TheDevelopmentOriginIsLocalOnlyWhereItIsSet) {
  const FacilityGrant ordinary;
  EXPECT_EQ(ordinary.content_of("http://scrivlane.localhost:5179/", "scrivlane"), PageContent::Remote);
  EXPECT_EQ(ordinary.content_of("scrivlane://localhost/", "scrivlane"), PageContent::Local);
  EXPECT_FALSE(ordinary.dev_origin().has_value());

  FacilityGrant dev;
  ASSERT_TRUE(dev.set_dev_origin("http://scrivlane.localhost:5179/"));
  EXPECT_EQ(dev.dev_origin(), "http://scrivlane.localhost:5179");
  struct Case {
    std::string_view url;
    PageContent content;
  };
  const Case cases[] = {
      {"http://scrivlane.localhost:5179/", PageContent::Local},
      {"http://scrivlane.localhost:5179/assets/app.js?v=1#top", PageContent::Local},
      {"HTTP://Scrivlane.LOCALHOST:5179", PageContent::Local},
      {"http://scrivlane.localhost:05179/", PageContent::Local},
      {"scrivlane://localhost/", PageContent::Local},
      {"http://scrivlane.localhost:5180/", PageContent::Remote},
      {"http://scrivlane.localhost/", PageContent::Remote},
      {"https://scrivlane.localhost:5179/", PageContent::Remote},
      {"ws://scrivlane.localhost:5179/", PageContent::Remote},
      {"http://localhost:5179/", PageContent::Remote},
      {"http://127.0.0.1:5179/", PageContent::Remote},
      {"http://scrivlane.localhost.example:5179/", PageContent::Remote},
      {"http://scrivlane.localhost:5179@example.org/", PageContent::Remote},
      {"http://scrivlane.localhost:5179x/", PageContent::Remote},
      {"", PageContent::Remote},
  };
  for (const Case& c : cases) EXPECT_EQ(dev.content_of(c.url, "scrivlane"), c.content) << c.url;

  // A default port counts as written out.
  FacilityGrant plain;
  ASSERT_TRUE(plain.set_dev_origin("http://scrivlane.localhost/"));
  EXPECT_EQ(plain.content_of("http://scrivlane.localhost:80/x", "scrivlane"), PageContent::Local);

  for (std::string_view bad :
       {"localhost:5179", "scrivlane://localhost/", "http://", "http://h:65536/", "http://h:-1/", ""}) {
    FacilityGrant refused;
    auto set = refused.set_dev_origin(bad);
    ASSERT_FALSE(set) << bad;
    EXPECT_EQ(set.error().text(),
              fmt::format("the development server's address `{}` is not an http or https origin", bad));
    EXPECT_FALSE(refused.dev_origin().has_value());
  }
}

}  // namespace
}  // namespace scrivlane::platform
