/*
 * Runs the update command against a planted record in a MaterialWorld and checks what it leaves
 * behind: the answer, the record read back from disk and the journal lines. The payload reader is
 * tested separately by direct calls, with no world. Each test that needs a world makes its own, so
 * the order of the tests does not matter.
 */
#include "materials/commands/update_material_fields.h"

#include <gtest/gtest.h>

#include "materials/commands/testing/material_world.h"
#include "materials/material_store.h"
#include "platform/fault_plan.h"

namespace scrivlane::materials::commands {
namespace {

using testing::json;
using testing::MaterialWorld;

// All three editable texts start filled, so replacing, removing and keeping can be told apart. The
// failure test also compares the file with these exact bytes.
constexpr std::string_view kQuote =
    R"({"id":"m1","anchor":"01HZZZZZZZZZZZZZZZZZZZZZ0B","anchor_title":"One","kind":"quote","note":"old note",)"
    R"("created_at":"2026-01-01T00:00:00Z","updated_at":"2026-01-01T00:00:00Z","title":"T","text":"t","cite":"c"})";

// Reads from disk, so the assertions do not rest on the command's answer. The result is
// dereferenced without a test: call it only where the record is known to be readable.
MaterialFile record_of(const MaterialWorld& w, std::string_view id) {
  return *read_material_file(w.materials().string(), id);
}

TEST(UpdateMaterialFields, GivenFieldsReplaceTrimmedOthersStay) {
  MaterialWorld w;
  w.plant("m1", kQuote);
  // One second past the base time; the same instant must appear as 06:00:01Z in the record and as
  // 1798437601000 in the journal.
  w.clock.set(testing::kNowMs + 1000);
  // Covers the three outcomes at once: a blank note is removed, a padded title is trimmed, and
  // cite, left out, stays.
  testing::CapturedAnswer answer = w.update("m1", {{"note", " \n "}, {"title", "  New  "}});
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_EQ(answer.value["updatedAt"], "2026-12-28T06:00:01Z");
  EXPECT_EQ(answer.value["note"], nullptr);
  MaterialFile record = record_of(w, "m1");
  EXPECT_EQ(record.note, std::nullopt);
  EXPECT_EQ(record.title, "New");
  EXPECT_EQ(record.cite, "c");
  EXPECT_EQ(record.created_at, "2026-01-01T00:00:00Z");
  EXPECT_EQ(w.journal_lines(), std::vector<std::string>{R"({"ev":"material-note","material":"m1",)"
                                                        R"("node":"01HZZZZZZZZZZZZZZZZZZZZZ0B","ts":1798437601000})"});
}

TEST(UpdateMaterialFields, EmptyFieldsStillRewriteAndAnyRevisionInRangeBehavesTheSame) {
  MaterialWorld w;
  w.plant("m1", kQuote);
  // The revision falls from 5 to 2, so a comparison with an earlier one would refuse the second
  // round. Two advances of 1000 ms give the 06:00:02Z expected below.
  for (uint64_t revision : {5u, 2u}) {
    w.clock.advance(1000);
    testing::CapturedAnswer answer = w.update("m1", json::object(), revision);
    ASSERT_TRUE(answer.ok) << answer.value.dump();
  }
  MaterialFile record = record_of(w, "m1");
  EXPECT_EQ(record.updated_at, "2026-12-28T06:00:02Z");
  EXPECT_EQ(record.note, "old note");
  EXPECT_EQ(w.journal_lines().size(), 2u);
}

TEST(UpdateMaterialFields, PayloadReaderRefusals) {
  // Valid but empty, so that each case using it fails only for the member it is about.
  const json fields = json::object();
  const struct {
    json payload;
    std::string reason;
  } cases[] = {
      {{{"session", 1}, {"material", "m1"}, {"fields", {{"note", nullptr}}}, {"revision", 1}},
       "invalid type: null, expected a string"},
      {{{"session", 1}, {"material", "m1"}, {"fields", fields}, {"revision", 0}},
       "revision must be an integer in 1..=9007199254740991"},
      {{{"session", 1}, {"material", "m1"}, {"fields", fields}, {"revision", 9007199254740992u}},
       "revision must be an integer in 1..=9007199254740991"},
      {{{"session", 1}, {"material", "m1"}, {"fields", fields}, {"revision", -1}},
       "invalid value: integer `-1`, expected u64"},
      {{{"session", 1}, {"material", "m1"}, {"fields", fields}, {"revision", 1.5}},
       "invalid type: floating point `1.5`, expected u64"},
      {{{"session", 1}, {"material", ""}, {"fields", fields}, {"revision", 1}}, "value must not be empty"},
      {{{"session", 1}, {"material", "m1"}, {"revision", 1}}, "missing field `fields`"},
      {json::array({1, "m1", fields}), "invalid length 3, expected struct UpdateMaterialFieldsPayload with 4 elements"},
      {json::array({1, "m1", json::array({"n", "t", "c", "x"}), 1}),
       "invalid length 4, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    auto read = read_update_material_fields_payload(c.payload);
    ASSERT_FALSE(read) << c.payload.dump();
    EXPECT_EQ(read.error().text(), c.reason) << c.payload.dump();
  }
  // A short inner array is accepted, its missing tail read as absent fields, whereas the outer
  // array needs all four elements. The revision here is the largest one allowed.
  auto short_fields =
      read_update_material_fields_payload(json::array({1, "m1", json::array({"n"}), 9007199254740991u}));
  ASSERT_TRUE(short_fields);
  EXPECT_EQ(short_fields->fields.note, "n");
  EXPECT_EQ(short_fields->fields.title, std::nullopt);
}

TEST(UpdateMaterialFields, FailuresChangeNothing) {
  MaterialWorld w;
  w.plant("m1", kQuote);
  auto target = [](std::string_view detail) { return json{{"code", "invalid-target"}, {"detail", detail}}; };
  // A well-formed id with no file gets past the id check and fails at the read.
  EXPECT_EQ(w.update("gone", {{"note", "n"}}).value,
            target("cannot read material: No such file or directory (os error 2)"));
  EXPECT_EQ(w.update("a/b", {{"note", "n"}}).value, target("invalid material id"));
  // The name of the existing file is still not a valid id: the extension is not part of it.
  EXPECT_EQ(w.update("m1.json", {{"note", "n"}}).value, target("invalid material id"));
  {
    // The fault lasts for this block only. It strikes at the rename onto m1.json, the last moment
    // at which the old record could be replaced.
    platform::ScopedFaultPlan faults;
    faults.fail(platform::FileOp::Rename, "m1.json");
    EXPECT_EQ(w.update("m1", {{"note", "n"}}).value,
              (json{{"code", "write-failed"}, {"detail", "cannot write material: Input/output error (os error 5)"}}));
  }
  // Holds for all four failures together: the old bytes are intact, no temporary file remains
  // beside the record, and no event was journalled.
  EXPECT_EQ(testing::read_text(w.record_path("m1")), kQuote);
  EXPECT_EQ(w.material_names(), std::vector<std::string>{"m1.json"});
  EXPECT_TRUE(w.journal_lines().empty());
}

}  // namespace
}  // namespace scrivlane::materials::commands
