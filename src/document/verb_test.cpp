/*
 * Tests the JSON reader of verbs in two ways. A table of inputs covers both forms, with the exact
 * message expected for a refusal, and a loop over kTags checks that a tag read from JSON ends up
 * as the variant at the same index.
 */
#include "document/verb.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace scrivlane::document {
namespace {

// Written out by hand instead of joined from Verb::kTags, so a change to the tags the reader lists
// makes the message comparisons fail.
constexpr std::string_view kAllTags =
    "one of `add`, `add_before`, `child`, `merge`, `promote`, `demote`, `move`, `move_up`, "
    "`move_down`, `move_before`, `move_after`, `wrap`, `aside`, `rename`, `rel`, `epi`, `status`, "
    "`delete`";

struct ReadCase {
  const char* name;
  const char* json;
  // Expected tag, node and second member on success; empty `error` means success.
  const char* tag;
  const char* node;
  const char* second;
  // A std::string, unlike the fields above, because some messages are put together with
  // fmt::format.
  std::string error;
};

// The second member of a read verb, or "" for variants with none.
std::string second_of(const Verb& v) {
  // The branch is chosen at compile time by asking which member exists, so no list of types is
  // needed. A variant whose second member had a new name would fall through to the empty string.
  return std::visit(
      [](const auto& x) -> std::string {
        if constexpr (requires { x.title; }) return x.title;
        else if constexpr (requires { x.parent; }) return x.parent;
        else if constexpr (requires { x.target; }) return x.target;
        else return std::string();
      },
      v.value);
}

TEST(VerbReader, ReadsBothFormsAndRefusesWithTheReaderTexts) {
  // For the array form the reported length leaves out the tag: ["merge"] has length 0 and
  // ["add","A","T","x"] has length 3. Rows with two faults at once pin which is reported first:
  // the tag before the members, the node before the title, an element's type before the length.
  const ReadCase cases[] = {
      {"add without title", R"({"kind":"add","node":"A"})", "add", "A", "", ""},
      {"child without title", R"({"kind":"child","node":"A"})", "child", "A", "", ""},
      {"add_before with title", R"({"kind":"add_before","node":"A","title":"T"})", "add_before", "A", "T", ""},
      {"wrap without title", R"({"kind":"wrap","node":"A"})", "", "", "", "missing field `title`"},
      {"rename without title", R"({"kind":"rename","node":"A"})", "", "", "", "missing field `title`"},
      {"move without parent", R"({"kind":"move","node":"A"})", "", "", "", "missing field `parent`"},
      {"move_after without target", R"({"kind":"move_after","node":"A"})", "", "", "", "missing field `target`"},
      {"unknown member ignored", R"({"kind":"move_up","node":"A","zzz":[1]})", "move_up", "A", "", ""},
      {"member of another variant ignored", R"({"kind":"merge","node":"A","title":5})", "merge", "A", "", ""},
      {"merge without node", R"({"kind":"merge"})", "", "", "", "missing field `node`"},
      {"missing node reported first", R"({"kind":"wrap"})", "", "", "", "missing field `node`"},
      {"capital letter", R"({"kind":"Add","node":"A"})", "", "", "",
       fmt::format("unknown variant `Add`, expected {}", kAllTags)},
      {"hyphen", R"({"kind":"move-up","node":"A"})", "", "", "",
       fmt::format("unknown variant `move-up`, expected {}", kAllTags)},
      {"kind 0", R"({"kind":0,"node":"A"})", "", "", "", "invalid type: integer `0`, expected variant identifier"},
      {"tag error before member errors", R"({"kind":"nope","node":5})", "", "", "",
       fmt::format("unknown variant `nope`, expected {}", kAllTags)},
      {"number as node", R"({"kind":"merge","node":5})", "", "", "", "invalid type: integer `5`, expected a string"},
      {"null as title", R"({"kind":"add","node":"A","title":null})", "", "", "",
       "invalid type: null, expected a string"},
      {"empty node accepted", R"({"kind":"delete","node":""})", "delete", "", "", ""},
      {"no kind", R"({"node":"A"})", "", "", "", "missing field `kind`"},
      {"array merge", R"(["merge","A"])", "merge", "A", "", ""},
      {"array merge too short", R"(["merge"])", "", "", "",
       "invalid length 0, expected struct variant Verb::Merge with 1 element"},
      {"array merge too long", R"(["merge","A","B"])", "", "", "", "invalid length 2, expected 1 element in sequence"},
      {"array move too short", R"(["move","A"])", "", "", "",
       "invalid length 1, expected struct variant Verb::Move with 2 elements"},
      {"array move", R"(["move","A","P"])", "move", "A", "P", ""},
      {"array child without title", R"(["child","A"])", "child", "A", "", ""},
      {"array add too long", R"(["add","A","T","x"])", "", "", "", "invalid length 3, expected 2 elements in sequence"},
      {"array element type before length", R"(["move",7])", "", "", "", "invalid type: integer `7`, expected a string"},
      {"empty array", R"([])", "", "", "", "missing field `kind`"},
      {"bare string", R"("merge")", "", "", "", "invalid type: string \"merge\", expected internally tagged enum Verb"},
  };
  for (const ReadCase& c : cases) {
    // Names the row in a failure, since the rows share the checks below.
    SCOPED_TRACE(c.name);
    auto verb = Verb::deserialize(nlohmann::json::parse(c.json));
    if (c.error.empty()) {
      // Stops the whole test, later rows included, because the value must not be read from a
      // refused result.
      ASSERT_TRUE(verb.has_value()) << verb.error().text();
      EXPECT_EQ(verb->tag(), c.tag);
      EXPECT_EQ(verb->node(), c.node);
      EXPECT_EQ(second_of(*verb), c.second);
    } else {
      ASSERT_FALSE(verb.has_value());
      EXPECT_EQ(verb.error().text(), c.error);
    }
  }
}

TEST(VerbReader, EveryTagNamesItsVariantIndex) {
  for (size_t i = 0; i < Verb::kTags.size(); ++i) {
    // One object serves for every tag because it carries title, parent and target together, and
    // the reader ignores members that the chosen variant lacks.
    nlohmann::json value = {{"kind", Verb::kTags[i]}, {"node", "A"}, {"title", "T"}, {"parent", "P"}, {"target", "P"}};
    auto verb = Verb::deserialize(value);
    ASSERT_TRUE(verb.has_value()) << Verb::kTags[i];
    // Ties the order of kTags to the order of the alternatives and to the reader's table: "move"
    // is at index 6, so the verb read must hold the seventh alternative.
    EXPECT_EQ(verb->index(), i);
  }
}

}  // namespace
}  // namespace scrivlane::document
