/*
 * Exercises the command guards with values that match and values that nearly match, checking the
 * exact error as well as the refusal. The resource guard is tested as a full grid of scopes
 * against demands, so a pairing accepted by mistake shows up. The label and caller checks use
 * short lists of their own.
 */
#include "ipc/guards.h"

#include <gtest/gtest.h>

namespace scrivlane::ipc {
namespace {

TEST(RequireMainWindow, OnlyBothLabelsExactlyMain) {
  auto ok = require_main_window("main", "main");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, (WebviewKey{"main", "main"}));
  // Covers a case difference in either label, a foreign window name, a trailing space and an empty
  // label. std::pair deduces const char* from the literals, so texts of different lengths fit in
  // one list.
  for (auto [window, webview] : {std::pair{"main", "Main"}, std::pair{"Main", "main"}, std::pair{"other", "main"},
                                 std::pair{"main", "main "}, std::pair{"main", ""}}) {
    auto r = require_main_window(window, webview);
    ASSERT_FALSE(r.has_value()) << window << "/" << webview;
    EXPECT_EQ(r.error(), V2CommandError::stale_client());
  }
}

TEST(RequireUiCaller, PureIsAStaleClient) {
  // Kept in a named variable because the returned pointer refers into it and is read below.
  CallerScope ui{CallerScope::Ui{"c:1", ResourceScope{ResourceScope::App{}}}};
  auto r = require_ui_caller(ui);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)->client_run, "c:1");
  EXPECT_EQ(require_ui_caller(CallerScope{CallerScope::Pure{}}).error(), V2CommandError::stale_client());
}

TEST(RequireResourceScope, EveryPairing) {
  using RS = ResourceScope;
  using RR = RequiredResource;
  // The positions matter: `accepts` in the table below holds an index into this array, and the
  // inner loop bound of 4 is its length.
  const RS scopes[] = {RS{RS::App{}}, RS{RS::DocumentCurrent{5}}, RS{RS::DocumentExplicit{"/d/a.md"}},
                       RS{RS::ExternalCurrent{"ticket"}}};
  struct Demand {
    RR required;
    int accepts;  // index of the one scope above that meets it
  } demands[] = {
      {RR{RR::App{}}, 0},
      {RR{RR::Session{5}}, 1},
      {RR{RR::Document{"/d/a.md"}}, 2},
      {RR{RR::Capability{"ticket"}}, 3},
      // Differing by one number or byte: accepted by none.
      {RR{RR::Session{6}}, -1},
      {RR{RR::Document{"/d/A.md"}}, -1},
      {RR{RR::Document{"/d/a.md/"}}, -1},
      {RR{RR::Document{"/d/a.m"}}, -1},
      {RR{RR::Capability{"ticket2"}}, -1},
      {RR{RR::Capability{"Ticket"}}, -1},
  };
  // Ten demands against four scopes make 40 pairings, of which four are accepted. An `accepts` of
  // -1 equals no index, so such a demand must be refused by every scope.
  for (size_t d = 0; d < std::size(demands); ++d) {
    for (int s = 0; s < 4; ++s) {
      auto r = require_resource_scope(scopes[s], demands[d].required);
      if (s == demands[d].accepts) {
        EXPECT_TRUE(r.has_value()) << "demand " << d << " scope " << s;
      } else {
        ASSERT_FALSE(r.has_value()) << "demand " << d << " scope " << s;
        EXPECT_EQ(r.error(), V2CommandError::invalid_resource());
      }
    }
  }
}

}  // namespace
}  // namespace scrivlane::ipc
