/*
 * Checks the application's grant from three sides: what it contains, what it answers when asked,
 * and how it fails. The first test counts the resolved entries by area, the second puts calls and
 * URLs to the grant as the shell would, and the third feeds in a misspelt name, both directly and
 * through generated_context. The expected values are written out by hand rather than taken from
 * the tables, so a change to the granted names has to be made here as well.
 */
#include "config/app_grant.h"

#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "config/generated_context.h"

namespace scrivlane::config {
namespace {

using platform::FacilityArea;
using platform::PageContent;

// Guards against a facility slipping in or out unnoticed: a swap within one area keeps these
// counts, but an addition, a removal or a move between areas does not.
TEST(AppGrant, HoldsTheHundredFacilitiesByAreaForMainAndLocalContent) {
  auto grant = app_grant();
  // Stops the test on a failed result, since the loop below dereferences `grant`.
  ASSERT_TRUE(grant.has_value()) << grant.error().text();
  std::map<FacilityArea, int> per_area;
  std::set<std::string> names;
  for (const platform::GrantEntry& e : grant->entries()) {
    // insert reports false in `second` when the name is already in the set, which is how a repeat
    // is caught.
    EXPECT_TRUE(names.insert(e.facility).second) << "repeated: " << e.facility;
    EXPECT_EQ(e.window, "main");
    EXPECT_EQ(e.content, PageContent::Local);
    // The area comes from the shell's catalogue, not from the prefix of the name. The pointer is
    // used directly because a grant resolves only when the catalogue holds its names.
    ++per_area[platform::find_facility(e.facility)->area];
  }
  // The areas below add up to the same figure: 8 + 4 + 5 + 22 + 8 + 1 + 12 + 5 + 30 + 3 + 2 = 100.
  EXPECT_EQ(names.size(), 100u);
  const std::map<FacilityArea, int> expected = {
      {FacilityArea::Application, 8}, {FacilityArea::Events, 4},  {FacilityArea::Images, 5},
      {FacilityArea::Menus, 22},      {FacilityArea::Paths, 8},   {FacilityArea::Resources, 1},
      {FacilityArea::Tray, 12},       {FacilityArea::Webview, 5}, {FacilityArea::Window, 30},
      {FacilityArea::Dialogs, 3},     {FacilityArea::Opener, 2},
  };
  // Whole maps are compared, so an entry in an area not listed above fails too.
  EXPECT_EQ(per_area, expected);  // nothing of the updater or the window-state persistence
}

TEST(AppGrant, AllowsGrantedFacilitiesFromMainAndLocalContentOnly) {
  const platform::FacilityGrant grant = *app_grant();
  struct Case {
    std::string_view window;
    PageContent content;
    std::string_view facility;
    bool allowed;
  };
  // "dialog.message" appears three times with one thing changed at a time: allowed for main and
  // local content, refused for another window, refused for remote content. The later refusals are
  // names the grant leaves out, ending with one of the application's own commands.
  const Case cases[] = {
      {"main", PageContent::Local, "dialog.message", true},
      {"main", PageContent::Local, "dialog.open", true},
      {"main", PageContent::Local, "dialog.save", true},
      {"main", PageContent::Local, "event.emit_to", true},
      {"main", PageContent::Local, "opener.open_url", true},
      {"main", PageContent::Local, "opener.reveal_item_in_dir", true},
      {"main", PageContent::Local, "window.set_title", true},
      {"main", PageContent::Local, "window.set_fullscreen", true},
      {"main", PageContent::Local, "webview.set_zoom", true},
      {"main", PageContent::Local, "menu.set_as_app_menu", true},
      {"main", PageContent::Local, "tray.new", true},
      {"other", PageContent::Local, "dialog.message", false},
      {"main", PageContent::Remote, "dialog.message", false},
      {"main", PageContent::Remote, "event.listen", false},
      {"main", PageContent::Local, "dialog.confirm", false},
      {"main", PageContent::Local, "opener.open_path", false},
      {"main", PageContent::Local, "updater.check", false},
      {"main", PageContent::Local, "updater.download_and_install", false},
      {"main", PageContent::Local, "window_state.save", false},
      {"main", PageContent::Local, "window_state.restore", false},
      {"main", PageContent::Local, "window.close", false},
      {"main", PageContent::Local, "window.set_size", false},
      {"main", PageContent::Local, "window.set_position", false},
      {"main", PageContent::Local, "webview.close", false},
      {"main", PageContent::Local, "app.hide", false},
      {"main", PageContent::Local, "v2_lifecycle_client_hello", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(grant.allows(c.window, c.content, c.facility), c.allowed) << c.window << " " << c.facility;
  }

  const std::pair<std::string_view, bool> urls[] = {
      {"https://x", true},          {"mailto:a", true},      {"HTTPS://x", true}, {"tel:1", true},
      {"file:///etc/hosts", false}, {"javascript:x", false}, {"", false},
  };
  for (const auto& [url, opens] : urls) EXPECT_EQ(grant.url_allowed(url), opens) << url;
}

TEST(AppGrant, AnUnknownNameFailsTheConfiguration) {
  // The valid first name shows that one bad name refuses the whole grant instead of being skipped.
  const std::string_view names[] = {"dialog.message", "dialog.mesage"};
  EXPECT_EQ(app_grant(names).error().text(), "unknown facility `dialog.mesage` in the grant");
  // The same text must come out of generated_context, which passes the refusal on unchanged.
  auto config = generated_context("scrivlane", names);
  ASSERT_FALSE(config.has_value());
  EXPECT_EQ(config.error().text(), "unknown facility `dialog.mesage` in the grant");
  auto real = generated_context("scrivlane");
  ASSERT_TRUE(real.has_value());
  EXPECT_EQ(real->grant.entries().size(), 100u);
}

}  // namespace
}  // namespace scrivlane::config
