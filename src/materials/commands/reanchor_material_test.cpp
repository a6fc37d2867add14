/*
 * Checks a successful move and the order of the refusals, each against the record on disk and the
 * journal. The manual clock makes "updated_at" and the journal's "ts" exact values that can be
 * compared.
 */
#include "materials/commands/reanchor_material.h"

#include <gtest/gtest.h>

#include "materials/commands/testing/material_world.h"
#include "materials/material_store.h"

namespace scrivlane::materials::commands {
namespace {

using testing::json;
using testing::MaterialWorld;

// Sits at section "One" with old timestamps, so a move visibly changes anchor, title and
// "updated_at" while "created_at" has to stay.
constexpr std::string_view kLink =
    R"({"id":"m1","anchor":"01HZZZZZZZZZZZZZZZZZZZZZ0B","anchor_title":"One","kind":"link","url":"https://e.org/",)"
    R"("created_at":"2026-01-01T00:00:00Z","updated_at":"2026-01-01T00:00:00Z"})";

TEST(ReanchorMaterial, MovesTakesTheNewTitleAndJournalsWhereFrom) {
  MaterialWorld w;
  w.plant("m1", kLink);
  // kNowMs is 06:00:00Z, so one second more gives "06:00:01Z" in the record and 1798437601000 in
  // the journal.
  w.clock.set(testing::kNowMs + 1000);
  testing::CapturedAnswer moved = w.reanchor("m1", testing::kNodeTwo);
  ASSERT_TRUE(moved.ok) << moved.value.dump();
  EXPECT_EQ(moved.value["anchor"], testing::kNodeTwo);
  EXPECT_EQ(moved.value["anchorTitle"], "Two 二");
  EXPECT_EQ(moved.value["updatedAt"], "2026-12-28T06:00:01Z");
  // A move to the anchor it has is written and journalled like any other.
  w.clock.set(testing::kNowMs + 2000);
  ASSERT_TRUE(w.reanchor("m1", testing::kNodeTwo).ok);
  MaterialFile record = *read_material_file(w.materials().string(), "m1");
  EXPECT_EQ(record.updated_at, "2026-12-28T06:00:02Z");
  EXPECT_EQ(record.created_at, "2026-01-01T00:00:00Z");
  // The second event has the same id in "from" and "node", as that move went nowhere; its "ts" is
  // 1000 ms later.
  EXPECT_EQ(w.journal_lines(), (std::vector<std::string>{
                                   R"({"ev":"material-reanchor","from":"01HZZZZZZZZZZZZZZZZZZZZZ0B","material":"m1",)"
                                   R"("node":"01HZZZZZZZZZZZZZZZZZZZZZ0C","ts":1798437601000})",
                                   R"({"ev":"material-reanchor","from":"01HZZZZZZZZZZZZZZZZZZZZZ0C","material":"m1",)"
                                   R"("node":"01HZZZZZZZZZZZZZZZZZZZZZ0C","ts":1798437602000})"}));
}

TEST(ReanchorMaterial, TheAnchorIsCheckedBeforeTheId) {
  MaterialWorld w;
  w.plant("m1", kLink);
  const json gone = {{"code", "invalid-target"}, {"detail", "the anchor node no longer exists"}};
  // Both the id and the anchor are bad here, and the anchor's error wins.
  EXPECT_EQ(w.reanchor("../x", "gone").value, gone);
  EXPECT_EQ(w.reanchor("m1", "gone").value, gone);
  // With a valid anchor the same bad id is reached and refused.
  EXPECT_EQ(w.reanchor("../x", testing::kNodeTwo).value,
            (json{{"code", "invalid-target"}, {"detail", "invalid material id"}}));
  // None of the refused moves may touch the record, not even its "updated_at".
  EXPECT_EQ(testing::read_text(w.record_path("m1")), kLink);
  EXPECT_TRUE(w.journal_lines().empty());
}

}  // namespace
}  // namespace scrivlane::materials::commands
