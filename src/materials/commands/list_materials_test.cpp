/*
 * Exercises the list and get commands against record files planted beside a test document, from
 * the planted JSON to the answer the dispatcher returns. The listing tests cover order, discussion
 * items, the "live" member and which lock is free while files are read; the get tests cover the
 * answer's exact text and its refusals. DiscussionItems calls discussion_summary directly and
 * needs no world; the other tests each build their own MaterialWorld, so no planted file carries
 * over between them.
 */
#include "materials/commands/list_materials.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include "engines/engine_process.h"
#include "engines/live_discussion.h"
#include "materials/commands/testing/material_world.h"
#include "platform/fault_plan.h"

namespace scrivlane::materials::commands {
namespace {

using discussions::record::DiscussionFile;
using discussions::record::Turn;
using testing::json;
using testing::MaterialWorld;

// A record of `id` changed at `updated_at`.
std::string quote_record(std::string_view id, std::string_view updated_at) {
  // Doubled braces are fmt's escape for the literal JSON braces; `id` fills both the id and the
  // text, so "old" gives the text "old text".
  return fmt::format(R"({{"id":"{}","anchor":"a","kind":"quote","text":"{} text","updated_at":"{}"}})", id, id,
                     updated_at);
}

// Anchored at section "One", with `summary` left for the test to fill in. The anchor title matters
// because it is the fallback for an item's title.
DiscussionFile discussion(std::string id, std::string updated_at, std::vector<Turn> turns = {}) {
  return DiscussionFile{.id = std::move(id),
                        .anchor = testing::kNodeOne,
                        .anchor_title = "One",
                        .mode = "chat",
                        .state = "open",
                        .updated_at = std::move(updated_at),
                        .turns = std::move(turns)};
}

// Nothing is planted here, so the command has to answer an empty array with success instead of an
// error about a folder it cannot read.
TEST(ListMaterials, WithoutFoldersTheListIsEmpty) {
  MaterialWorld w;
  testing::CapturedAnswer answer = w.list();
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.value, json::array());
}

// Expected order by date: July ("d-new"), the two June entries, January ("old"), then the undated
// record. The materials all have different dates, so the order in which the folder happens to list
// them cannot change the result.
TEST(ListMaterials, MaterialsAndDiscussionsNewestFirstMaterialsFirstOnATie) {
  MaterialWorld w;
  w.plant("old", quote_record("old", "2026-01-01T00:00:00Z"));
  w.plant("tie", quote_record("tie", "2026-06-01T00:00:00Z"));
  // An empty "updated_at" sorts below every timestamp, which puts this record last but keeps it in
  // the list.
  w.plant("never", quote_record("never", ""));
  // The file is misnamed.json while its id says "other", so it is left out; with its September
  // date it would otherwise come first.
  w.plant("misnamed", quote_record("other", "2026-09-01T00:00:00Z"));
  // Equal to "tie" to the second: only the rule that materials precede discussions decides between
  // the two.
  w.plant_discussion(discussion("d-tie", "2026-06-01T00:00:00Z"));
  w.plant_discussion(discussion("d-new", "2026-07-01T00:00:00Z"));
  json list = w.list().value;
  std::vector<std::string> ids;
  for (const json& item : list) ids.push_back(item["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"d-new", "tie", "d-tie", "old", "never"}));
}

TEST(ListMaterials, DiscussionItems) {
  // `summary` is what the record stores and `detail` what the item must show: an absent summary
  // and the blank " " both become null, while "\nSum up\nrest" becomes "Sum up", its first line
  // that has text.
  const struct {
    const char* what;
    std::vector<Turn> turns;
    std::optional<std::string> summary;
    std::string title;
    json detail;
  } cases[] = {
      {"no user turn: the anchor title", {{.role = "assistant", .text = "hi"}}, std::nullopt, "One", nullptr},
      {"a blank first user turn: the anchor title, not a later one",
       {{.role = "user", .text = " \n "}, {.role = "user", .text = "later"}},
       " ",
       "One",
       nullptr},
      {"the first user turn's first line",
       {{.role = "assistant", .text = "a"}, {.role = "user", .text = "\n问题 one\nmore"}},
       "\nSum up\nrest",
       "问题 one",
       "Sum up"},
  };
  for (const auto& c : cases) {
    DiscussionFile file = discussion("d1", "2026-01-01T00:00:00Z", c.turns);
    file.summary = c.summary;
    MaterialSummary item = discussion_summary(file, false);
    EXPECT_EQ(item.title, c.title) << c.what;
    // The item is compared as a whole object, so a member that is missing or added fails too.
    // Members that do not apply to a discussion, such as "url" and "bytes", must be present as
    // null.
    EXPECT_EQ(json::parse(material_summary_json(item)), json({{"id", "d1"},
                                                              {"kind", "discussion"},
                                                              {"anchor", testing::kNodeOne},
                                                              {"anchorTitle", "One"},
                                                              {"updatedAt", "2026-01-01T00:00:00Z"},
                                                              {"note", nullptr},
                                                              {"title", c.title},
                                                              {"detail", c.detail},
                                                              {"url", nullptr},
                                                              {"mode", "chat"},
                                                              {"live", false},
                                                              {"turns", c.turns.size()},
                                                              {"mime", nullptr},
                                                              {"bytes", nullptr},
                                                              {"blobPath", nullptr}}))
        << c.what;
  }
}

// Walks one discussion through four registry states: engine registered, lock poisoned, poison
// cleared, engine removed. The record on disk stays the same throughout, so a change in "live" can
// only come from the registry.
TEST(ListMaterials, LiveWhileTheRegistryHoldsTheEngine) {
  MaterialWorld w;
  DiscussionFile file = discussion("d1", "2026-01-01T00:00:00Z", {{.role = "user", .text = "q"}});
  w.plant_discussion(file);
  // Lists afresh on each call, since "live" is worked out at the moment of the listing.
  auto live_of = [&w] {
    json list = w.list().value;
    EXPECT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["turns"], 1);
    return list[0]["live"];
  };
  auto live = std::make_shared<engines::LiveDiscussion>((w.sidecar() / "discussions" / "d1.json").string(),
                                                        w.world.source(), file);
  {
    // The inner scope releases the registry lock before live_of runs; the listing takes that same
    // lock and would otherwise wait on this thread.
    auto map = w.discussions->registry.lock();
    engines::EngineRegistry::insert(*map, "d1", std::make_shared<engines::EngineProcess>(live));
  }
  EXPECT_EQ(live_of(), true);
  // The exception leaves the scope while the guard is held, and that unwinding is what poisons the
  // registry. The engine is still in the map, yet the discussion has to show as not live.
  try {
    auto map = w.discussions->registry.lock();
    throw std::runtime_error("panic");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(live_of(), false);
  // Clearing the poison is enough to make the discussion live again, because the entry inserted
  // above was never taken out.
  w.discussions->registry.clear_poison();
  EXPECT_EQ(live_of(), true);
  {
    auto map = w.discussions->registry.lock();
    engines::EngineRegistry::remove(*map, "d1");
  }
  EXPECT_EQ(live_of(), false);
}

TEST(ListMaterials, ReadsTheFoldersWithoutDocStateWhileGetReadsUnderIt) {
  MaterialWorld w;
  w.plant("m1", quote_record("m1", ""));
  // Declared before `faults`, whose callbacks hold a reference to it, so that it is destroyed
  // after them.
  std::vector<bool> free_while_reading;
  platform::ScopedFaultPlan faults;
  for (const char* part : {"materials", "m1.json"}) {
    // Comparing as string_view compares the characters, not the pointers. The folder is watched
    // for being listed and the record for being opened; each hit notes whether `DocState` could be
    // locked at that moment.
    faults.add({.op = part == std::string_view("materials") ? platform::FileOp::ListDir : platform::FileOp::Open,
                .path_part = part,
                .error = 0,
                .on_fire = [&] { free_while_reading.push_back(w.world.doc_state->try_lock().has_value()); }});
  }
  ASSERT_EQ(w.list().value.size(), 1u);
  EXPECT_EQ(free_while_reading, (std::vector<bool>{true, true}));  // the folder listed, the record read
  free_while_reading.clear();
  // Get opens the record inside the command frame, with `DocState` held, so the probe fails to
  // lock. The single entry also shows that get opens the record once and does not list the folder.
  ASSERT_TRUE(w.get("m1").ok);
  EXPECT_EQ(free_while_reading, std::vector<bool>{false});
}

TEST(GetMaterial, AnswersTheStoredMembersInFileOrder) {
  MaterialWorld w;
  w.plant("L1", R"({"title":"A \"site\"","kind":"link","url":"https://e.org/","note":null,"anchor":"a","id":"L1",
                    "extra":[1,2],"updated_at":"2026-01-01T00:00:00Z"})");
  EXPECT_TRUE(w.get("L1").ok);
  // The raw text is compared because nlohmann::json sorts object keys when it parses, which would
  // hide the order. The unknown "extra" and the null "note" are dropped, and the absent
  // "anchor_title" and "created_at" come back as "".
  EXPECT_EQ(w.answer_text("v2_material_get_material", {{"session", w.session()}, {"material", "L1"}}),
            R"({"id":"L1","anchor":"a","anchor_title":"","kind":"link","created_at":"",)"
            R"("updated_at":"2026-01-01T00:00:00Z","url":"https://e.org/","title":"A \"site\""})");
}

TEST(GetMaterial, Refusals) {
  MaterialWorld w;
  // Stored as a.json with the id "b", to bring about the mismatch case.
  w.plant("a", quote_record("b", ""));
  const struct {
    std::string id;
    std::string detail;
  } cases[] = {
      {"../x", "invalid material id"},
      {"a", "material id mismatch (file does not match its name)"},
      {"missing", "cannot read material: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(w.get(c.id).value, (json{{"code", "invalid-target"}, {"detail", c.detail}})) << c.id;
  }
  // The mismatched a.json that get refuses by name is silently skipped by the listing.
  EXPECT_EQ(w.list().value, json::array());
  // An empty id is turned away while the payload is read, so the answer is a plain message string
  // and not an object with "code" and "detail".
  testing::CapturedAnswer empty = w.get("");
  EXPECT_FALSE(empty.ok);
  EXPECT_EQ(empty.value, "invalid args `envelope` for command `v2_material_get_material`: value must not be empty");
  // A payload may also be an array of its members in order; get has two, so a third element is
  // refused.
  testing::CapturedAnswer long_array = w.call("v2_material_get_material", json::array({w.session(), "a", "extra"}));
  EXPECT_EQ(long_array.value,
            "invalid args `envelope` for command `v2_material_get_material`: invalid length 3, expected fewer "
            "elements in array");
}

}  // namespace
}  // namespace scrivlane::materials::commands
