/*
 * Applies single outline verbs to small Markdown fixtures and checks either the exact refusal text
 * or the resulting tree, focus and bodies. A fixture goes through `expand` and the parser in
 * `load`; `run` then applies one verb and checks that the document passed in did not change.
 * `shape` folds a whole tree into one line, so a case can state its expected outline as a string.
 * The larger tests are tables of such cases run in a loop. The last group covers bodies that end
 * inside an open fence, HTML block or comment, where the refusal must name the section involved.
 */
#include "document/apply_verb.h"

#include <map>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "document/outline_ops.h"
#include "document/parser.h"
#include "document/renderer.h"

namespace scrivlane::document {
namespace {

// Short names stand for ULIDs in fixtures: "rv:A" is written as the 26-character id "000…0A".
std::string U(std::string_view name) { return std::string(26 - name.size(), '0') + std::string(name); }

// Every "rv:NAME " of a fixture with NAME written as its ULID.
std::string expand(std::string_view text) {
  // The text is copied in pieces, each running through "rv:" and followed by the padded name, so
  // "rv:A -->" becomes "rv:", 25 zeros and "A -->". A name ends at the next space, so a fixture
  // must put a space after each one, and a name must fit in the 26 characters that `U` pads to.
  std::string out;
  size_t pos = 0;
  for (size_t at; (at = text.find("rv:", pos)) != std::string_view::npos;) {
    size_t end = text.find(' ', at);
    out += text.substr(pos, at + 3 - pos);
    out += U(text.substr(at + 3, end - at - 3));
    // Resuming at the space keeps it for the next piece, and starting the search after the name
    // means the same marker is not found twice.
    pos = end;
  }
  // The tail after the last marker is added here; a text without markers comes back unchanged.
  return out + std::string(text.substr(pos));
}

// Heading levels stay as written because normalisation is off, which lets a fixture skip levels:
// "## P" followed by "#### Q" loads as P2[Q4].
Document load(std::string_view text) { return parse_document(expand(text), "novel", false, base::sequential_ids()); }

// The outline in one line: each node as its short name (or its title in quotes when it is a new
// section) and level, children in brackets. Root is left out.
std::string shape(const Document& doc, std::string_view id = kRootId) {
  // The lookup is dereferenced at once, so `id` and every child id below it must exist in the
  // document.
  const Node& n = *doc.node(id);
  std::string out;
  if (id != kRootId) {
    const std::string_view nid = n.id;
    // The "0000" prefix is what tells a fixture id from a generated one. Stripping the zeros gives
    // the short name back, so a short name must not itself begin with 0.
    out = nid.starts_with("0000") ? std::string(nid.substr(nid.find_first_not_of('0'))) : "'" + n.title + "'";
    // The level follows the name without a separator: "A13" is A1 at level 3, and "D3" is D at
    // level 3.
    out += std::to_string(n.level);
  }
  if (!n.children.empty()) {
    std::string inner;
    for (const NodeId& c : n.children) inner += (inner.empty() ? "" : " ") + shape(doc, c);
    // Top-level nodes have no enclosing node to print, so they stand side by side without
    // brackets, as in "P1 Q1 NBX1". A leaf gets no brackets at all.
    out += id == kRootId ? inner : "[" + inner + "]";
  }
  return out;
}

// Ids made here must not begin with "0000", or `shape` and the focus check would print a new
// section as a fixture name instead of its quoted title.
base::IdSource test_ids() { return base::sequential_ids(1800000000000, 1); }

// The copy is taken before the verb runs, so an edit made in place shows up for refused verbs as
// well as successful ones. The check is not fatal, and the result still goes back to the caller
// for its own assertions.
base::Result<VerbOutcome> run(const Document& doc, const Verb& verb) {
  Document before = doc;
  auto out = apply_verb(doc, verb, "novel", test_ids());
  EXPECT_EQ(doc, before) << "the input changed";
  return out;
}

// Loads as T1[A2[A13] B2 C2 NBX2 GRV2[D3]]. The inbox and the graveyard are aside sections and
// come last, C is the last ordinary child of T, and A1 is an only child; many cases below depend
// on these positions.
constexpr std::string_view kBook =
    "# Book <!-- rv:T -->\n"
    "intro\n"
    "## A <!-- rv:A -->\n"
    "a text\n"
    "### A1 <!-- rv:A1 -->\n"
    "## B <!-- rv:B -->\n"
    "b text\n"
    "## C <!-- rv:C -->\n"
    "## 收集箱 <!-- rv:NBX aside role=inbox -->\n"
    "## 坟场 <!-- rv:GRV aside role=grave -->\n"
    "### Old <!-- rv:D -->\n";

// A chain down to level 6, and X with a child, to reach the level limits.
constexpr std::string_view kDeep =
    "# Deep <!-- rv:T -->\n"
    "## D2 <!-- rv:D2 -->\n"
    "### D3 <!-- rv:D3 -->\n"
    "#### D4 <!-- rv:D4 -->\n"
    "##### D5 <!-- rv:D5 -->\n"
    "###### D6 <!-- rv:D6 -->\n"
    "## X <!-- rv:X -->\n"
    "### X3 <!-- rv:X3 -->\n"
    "## 收集箱 <!-- rv:NBX aside role=inbox -->\n";

// The inbox under an ordinary section: a subtree that holds a role.
constexpr std::string_view kStray =
    "# Book <!-- rv:T -->\n"
    "## A <!-- rv:A -->\n"
    "### 收集箱 <!-- rv:NBX aside role=inbox -->\n"
    "## B <!-- rv:B -->\n";

// `name` no longer listed by its parent (a model no parse produces).
Document orphaned(std::string_view text, std::string_view name) {
  // Only the parent's child list is changed. The record of the node itself stays in the document,
  // so a verb still finds the node by id and fails later, when it looks for the node's place among
  // its siblings.
  Document doc = load(text);
  auto pi = parent_and_index(doc, U(name));
  remove_child_at(doc.node(pi->parent)->children, pi->index);
  return doc;
}

// One verb and the complete error text it must give. An empty `error` stands for a verb that must
// succeed.
struct RefusalCase {
  const char* name;
  Document doc;
  Verb verb;
  std::string error;
};

// Errors are compared as whole strings, so the cases also pin whether an id follows the code:
// `move_up` on an orphan names the node, while `add` on the same orphan gives the bare code.
TEST(ApplyVerb, RefusesInTheOrderOfEachVerbsTests) {
  const Document book = load(kBook);
  // Its chain already ends at level 6, so any step that pushes a node down by one would need level
  // 7. Moving X under D5 fails for its child: X would take level 6 from D6, and X3 would become
  // level 7.
  const Document deep = load(kDeep);
  // Section A has no role itself but contains the inbox. Moving or deleting A would carry the
  // inbox along, so the role check has to look at the subtree and not just the node.
  const Document stray = load(kStray);
  const std::string r = "root";
  auto u = [](std::string_view n) { return U(n); };
  // In "move_up too deep", Y3 would go before S4 and take level 4, since a level-3 heading there
  // would adopt S4 as its child. That shift by one takes Y6 from 6 to 7. In "merge orphan" the
  // answer is the root refusal, unlike the other verbs given an orphan.
  const std::vector<RefusalCase> cases = {
      {"add root", book, Verb::Add{r, "x"}, "rv:root-no-siblings"},
      {"add orphan", orphaned(kBook, "B"), Verb::Add{u("B"), "x"}, "rv:unknown-node"},
      {"add_before root", book, Verb::AddBefore{r, "x"}, "rv:root-no-siblings"},
      {"add_before orphan", orphaned(kBook, "B"), Verb::AddBefore{u("B"), "x"}, "rv:unknown-node"},
      {"child of childless level 6", deep, Verb::Child{u("D6"), "x"}, "rv:too-deep"},
      {"merge root", book, Verb::Merge{r}, "rv:root-fixed"},
      {"merge orphan", orphaned(kBook, "B"), Verb::Merge{u("B")}, "rv:root-fixed"},
      {"merge last", book, Verb::Merge{u("A1")}, "rv:no-next-sibling"},
      {"merge role node", book, Verb::Merge{u("NBX")}, "rv:role-node-fixed"},
      {"merge into role sibling", book, Verb::Merge{u("C")}, "rv:role-node-fixed"},
      {"merge sibling whose child has a role",
       load("# R <!-- rv:T -->\n## Z <!-- rv:Z -->\n## A <!-- rv:A -->\n"
            "### 收集箱 <!-- rv:NBX aside role=inbox -->\n"),
       Verb::Merge{u("Z")}, "rv:role-node-fixed"},
      {"promote root", book, Verb::Promote{r}, "rv:already-top-level"},
      {"promote level 1", book, Verb::Promote{u("T")}, "rv:already-top-level"},
      {"demote level 6", deep, Verb::Demote{u("D6")}, "rv:too-deep"},
      {"demote subtree reaching 6", deep, Verb::Demote{u("D2")}, "rv:too-deep"},
      {"move root", book, Verb::Move{r, u("A")}, "rv:root-fixed"},
      {"move subtree with role", stray, Verb::Move{u("A"), u("B")}, "rv:role-node-fixed"},
      {"move unknown parent", book, Verb::Move{u("B"), u("ZZ")}, "rv:unknown-node " + U("ZZ")},
      {"move into itself", book, Verb::Move{u("A"), u("A")}, "rv:into-own-subtree"},
      {"move into own subtree", book, Verb::Move{u("A"), u("A1")}, "rv:into-own-subtree"},
      {"move too deep", deep, Verb::Move{u("X"), u("D5")}, "rv:too-deep"},
      {"move orphan", orphaned(kBook, "B"), Verb::Move{u("B"), u("A")}, "rv:unknown-node"},
      {"move_up root", book, Verb::MoveUp{r}, "rv:root-fixed"},
      {"move_up role", book, Verb::MoveUp{u("GRV")}, "rv:role-node-fixed"},
      {"move_up orphan", orphaned(kBook, "B"), Verb::MoveUp{u("B")}, "rv:unknown-node " + U("B")},
      {"move_up first", book, Verb::MoveUp{u("A")}, "rv:already-first"},
      {"move_up too deep",
       load("# T <!-- rv:T -->\n## R <!-- rv:R -->\n#### S4 <!-- rv:S4 -->\n"
            "### Y3 <!-- rv:Y3 -->\n###### Y6 <!-- rv:Y6 -->\n"),
       Verb::MoveUp{u("Y3")}, "rv:too-deep"},
      {"move_down root", book, Verb::MoveDown{r}, "rv:root-fixed"},
      {"move_down role", stray, Verb::MoveDown{u("A")}, "rv:role-node-fixed"},
      {"move_down orphan", orphaned(kBook, "B"), Verb::MoveDown{u("B")}, "rv:unknown-node " + U("B")},
      {"move_down last", book, Verb::MoveDown{u("A1")}, "rv:already-last"},
      {"move_down across aside", book, Verb::MoveDown{u("C")}, "rv:aside-boundary"},
      {"move_before root", book, Verb::MoveBefore{r, u("A")}, "rv:root-fixed"},
      {"move_before role", book, Verb::MoveBefore{u("NBX"), u("A")}, "rv:role-node-fixed"},
      {"move_before target root", book, Verb::MoveBefore{u("A"), r}, "rv:root-no-siblings"},
      {"move_before unknown target", book, Verb::MoveBefore{u("A"), u("ZZ")}, "rv:unknown-node " + U("ZZ")},
      {"move_before own subtree", book, Verb::MoveBefore{u("A"), u("A1")}, "rv:into-own-subtree"},
      {"move_before itself", book, Verb::MoveBefore{u("A"), u("A")}, "rv:into-own-subtree"},
      {"move_before orphan node", orphaned(kBook, "B"), Verb::MoveBefore{u("B"), u("A")}, "rv:unknown-node " + U("B")},
      {"move_before orphan target", orphaned(kBook, "B"), Verb::MoveBefore{u("A"), u("B")},
       "rv:unknown-node " + U("B")},
      {"move_before next sibling", book, Verb::MoveBefore{u("A"), u("B")}, "rv:already-in-place"},
      {"move_before too deep", deep, Verb::MoveBefore{u("X"), u("D6")}, "rv:too-deep"},
      {"move_before aside sibling", book, Verb::MoveBefore{u("A"), u("GRV")}, "rv:aside-boundary"},
      {"move_after root", book, Verb::MoveAfter{r, u("A")}, "rv:root-fixed"},
      {"move_after role", stray, Verb::MoveAfter{u("A"), u("B")}, "rv:role-node-fixed"},
      {"move_after target root", book, Verb::MoveAfter{u("A"), r}, "rv:root-no-siblings"},
      {"move_after unknown target", book, Verb::MoveAfter{u("A"), u("ZZ")}, "rv:unknown-node " + U("ZZ")},
      {"move_after own subtree", book, Verb::MoveAfter{u("A"), u("A1")}, "rv:into-own-subtree"},
      {"move_after orphan node", orphaned(kBook, "B"), Verb::MoveAfter{u("B"), u("C")}, "rv:unknown-node " + U("B")},
      {"move_after orphan target", orphaned(kBook, "B"), Verb::MoveAfter{u("C"), u("B")}, "rv:unknown-node " + U("B")},
      {"move_after previous sibling", book, Verb::MoveAfter{u("B"), u("A")}, "rv:already-in-place"},
      {"move_after too deep", deep, Verb::MoveAfter{u("X"), u("D6")}, "rv:too-deep"},
      {"move_after aside sibling", book, Verb::MoveAfter{u("A"), u("NBX")}, "rv:aside-boundary"},
      {"wrap root", book, Verb::Wrap{r, "W"}, "rv:root-fixed"},
      {"wrap orphan", orphaned(kBook, "B"), Verb::Wrap{u("B"), "W"}, "rv:unknown-node"},
      {"wrap level 6", deep, Verb::Wrap{u("D6"), "W"}, "rv:too-deep"},
      {"wrap subtree reaching 6", deep, Verb::Wrap{u("D3"), "W"}, "rv:too-deep"},
      {"aside root", book, Verb::Aside{r}, "rv:root-fixed"},
      {"aside role", book, Verb::Aside{u("NBX")}, "rv:role-node-fixed"},
      {"rename root", book, Verb::Rename{r, "x"}, "rv:root-title-is-file"},
      {"rename role", book, Verb::Rename{u("GRV"), "x"}, "rv:role-node-fixed"},
      {"rel root", book, Verb::Rel{r}, "rv:root-fixed"},
      {"epi root", book, Verb::Epi{r}, "rv:root-fixed"},
      {"status root", book, Verb::Status{r}, "rv:root-fixed"},
      {"delete root", book, Verb::Delete{r}, "rv:root-fixed"},
      {"delete subtree with role", stray, Verb::Delete{u("A")}, "rv:role-node-fixed"},
      {"delete orphan", orphaned(kBook, "B"), Verb::Delete{u("B")}, "rv:unknown-node"},
  };
  // An unexpected success is a fatal assertion and ends the whole test, while a wrong error text
  // is recorded and the loop goes on. The trace adds the case name to either failure.
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = run(c.doc, c.verb);
    if (c.error.empty()) {
      EXPECT_TRUE(out.has_value()) << out.error().text();
      continue;
    }
    // The streamed shape is evaluated only when the assertion fails, which is exactly when `out`
    // holds a document.
    ASSERT_FALSE(out.has_value()) << shape(out->document);
    EXPECT_EQ(out.error().text(), c.error);
  }
}

// Going through the tag list means a verb added to `Verb::kTags` is covered without a new case
// here.
TEST(ApplyVerb, UnknownNodeIsRefusedFirstForEveryVerb) {
  const Document book = load(kBook);
  for (std::string_view tag : Verb::kTags) {
    // One object carries the members of all the verbs, so deserializing must accept members that a
    // given verb does not use. The root is a target that `move_before` and `move_after` refuse on
    // their own, so an error about "nope" shows that the node is looked up before the target is
    // judged.
    nlohmann::json value = {{"kind", tag}, {"node", "nope"}, {"title", "t"}, {"parent", "root"}, {"target", "root"}};
    auto verb = Verb::deserialize(value);
    ASSERT_TRUE(verb.has_value());
    auto out = run(book, *verb);
    ASSERT_FALSE(out.has_value()) << tag;
    EXPECT_EQ(out.error().text(), "rv:unknown-node nope") << tag;
  }
}

TEST(ApplyVerb, SpecialSectionThatCannotBePutBackRefusesAnyVerb) {
  // Hand-built: the inbox listed under a level-6 section at level 6. Its text makes it a sibling,
  // and a level-7 child cannot be written, so the restoration fails.
  Document doc = load(
      "# T <!-- rv:T -->\n## Y <!-- rv:Y -->\n###### S6 <!-- rv:S6 -->\n"
      "###### 收集箱 <!-- rv:NBX aside role=inbox -->\n");
  // S6 and the inbox are both at level 6 and load as siblings under Y. The next steps take the
  // inbox out of Y's list, add it to S6's and set its parent to match, so list and parent agree
  // and only the level is impossible.
  Node& y = *doc.node(U("Y"));
  y.children.erase(std::find(y.children.begin(), y.children.end(), U("NBX")));
  doc.node(U("S6"))->children.push_back(U("NBX"));
  doc.node(U("NBX"))->parent = U("S6");
  // The verb touches T alone and would otherwise succeed, so the refusal can come only from
  // putting the inbox back.
  auto out = run(doc, Verb::Rel{U("T")});
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().text(), "rv:role-node-fixed");
}

// `shape` is the expected outline after the verb. `focus` is the node to be selected afterwards,
// as a short name or, for a new section, its title in single quotes.
struct ShapeCase {
  const char* name;
  std::string_view text;
  Verb verb;
  std::string shape;
  std::string focus;
};

TEST(ApplyVerb, OutlineEdits) {
  // Promoting B shows the effect of levels: B becomes level 1, and C, still level 2 and following
  // it, becomes its child. The inbox and graveyard would fall under B in the same way but return
  // to T, giving T1[A2[A13] GRV2[D3] NBX2] B1[C2]. Wrapping the inbox likewise returns it to T and
  // leaves the new wrapper empty. A moved node takes the level of its new siblings, so C moved
  // before A1 goes from 2 to 3.
  const std::vector<ShapeCase> cases = {
      {"promote puts the special sections back", kBook, Verb::Promote{U("B")}, "T1[A2[A13] GRV2[D3] NBX2] B1[C2]", "B"},
      {"demote of the title node shifts the whole book", kBook, Verb::Demote{U("T")}, "T2[A3[A14] B3 C3 NBX3 GRV3[D4]]",
       "T"},
      {"demoted inbox returns to its parent", kBook, Verb::Demote{U("NBX")}, "T1[A2[A13] B2 C2 GRV2[D3] NBX2]", "NBX"},
      {"promoted inbox returns to its parent", kBook, Verb::Promote{U("NBX")}, "T1[A2[A13] B2 C2 GRV2[D3] NBX2]",
       "NBX"},
      {"demoted graveyard returns to its place", kBook, Verb::Demote{U("GRV")}, "T1[A2[A13] B2 C2 NBX2 GRV2[D3]]",
       "GRV"},
      {"wrapped inbox leaves its wrapper behind", kBook, Verb::Wrap{U("NBX"), "W"},
       "T1[A2[A13] B2 C2 'W'2 GRV2[D3] NBX2]", "'W'"},
      {"add next to the inbox lands before the special sections", kBook, Verb::Add{U("NBX"), " New\n"},
       "T1[A2[A13] B2 C2 'New'2 NBX2 GRV2[D3]]", "'New'"},
      {"add_before", kBook, Verb::AddBefore{U("B"), "N"}, "T1[A2[A13] 'N'2 B2 C2 NBX2 GRV2[D3]]", "'N'"},
      {"child of the title node lands before the special sections", kBook, Verb::Child{U("T"), "N"},
       "T1[A2[A13] B2 C2 'N'2 NBX2 GRV2[D3]]", "'N'"},
      {"child takes the level of the last child", "## P <!-- rv:P -->\n#### Q <!-- rv:Q -->\n",
       Verb::Child{U("P"), "N"}, "P2[Q4 'N'4]", "'N'"},
      {"child of root", "", Verb::Child{"root", "N"}, "'N'1", "'N'"},
      {"aside sinks below ordinary siblings", kBook, Verb::Aside{U("A")}, "T1[B2 C2 A2[A13] NBX2 GRV2[D3]]", "A"},
      {"move to a parent appends at its children's level", kBook, Verb::Move{U("C"), U("A")},
       "T1[A2[A13 C3] B2 NBX2 GRV2[D3]]", "C"},
      {"move to the own parent makes it the last ordinary child", kBook, Verb::Move{U("A"), U("T")},
       "T1[B2 C2 A2[A13] NBX2 GRV2[D3]]", "A"},
      {"move into the graveyard", kBook, Verb::Move{U("B"), U("GRV")}, "T1[A2[A13] C2 NBX2 GRV2[D3 B3]]", "B"},
      {"inbox moved to the title node", kStray, Verb::Move{U("NBX"), U("T")}, "T1[A2 B2 NBX2]", "NBX"},
      {"inbox moved to the title root",
       "# P <!-- rv:P -->\n## 收集箱 <!-- rv:NBX aside role=inbox -->\n# Q <!-- rv:Q -->\n",
       Verb::Move{U("NBX"), "root"}, "P1 Q1 NBX1", "NBX"},
      {"move_up", kBook, Verb::MoveUp{U("C")}, "T1[A2[A13] C2 B2 NBX2 GRV2[D3]]", "C"},
      {"move_down", kBook, Verb::MoveDown{U("A")}, "T1[B2 A2[A13] C2 NBX2 GRV2[D3]]", "A"},
      {"move_before takes the target's level", kBook, Verb::MoveBefore{U("C"), U("A1")},
       "T1[A2[C3 A13] B2 NBX2 GRV2[D3]]", "C"},
      {"move_after a section with children", kBook, Verb::MoveAfter{U("A1"), U("A")}, "T1[A2 A12 B2 C2 NBX2 GRV2[D3]]",
       "A1"},
      {"move_before inside the graveyard", kBook, Verb::MoveBefore{U("B"), U("D")}, "T1[A2[A13] C2 NBX2 GRV2[B3 D3]]",
       "B"},
      {"wrap", kBook, Verb::Wrap{U("A"), "W"}, "T1['W'2[A3[A14]] B2 C2 NBX2 GRV2[D3]]", "'W'"},
      {"delete a middle child focuses the next", kBook, Verb::Delete{U("B")}, "T1[A2[A13] C2 NBX2 GRV2[D3]]", "C"},
      {"delete the last child focuses the previous", "# T <!-- rv:T -->\n## A <!-- rv:A -->\n## B <!-- rv:B -->\n",
       Verb::Delete{U("B")}, "T1[A2]", "A"},
      {"delete before the inbox focuses the inbox", kBook, Verb::Delete{U("C")}, "T1[A2[A13] B2 NBX2 GRV2[D3]]", "NBX"},
      {"delete the only child focuses the parent", kBook, Verb::Delete{U("A1")}, "T1[A2 B2 C2 NBX2 GRV2[D3]]", "A"},
      {"delete a subtree", kBook, Verb::Delete{U("A")}, "T1[B2 C2 NBX2 GRV2[D3]]", "B"},
  };
  for (const ShapeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case parses its own document, so no edit carries over to the next.
    auto out = run(load(c.text), c.verb);
    ASSERT_TRUE(out.has_value()) << out.error().text();
    EXPECT_EQ(shape(out->document), c.shape);
    // Follows the same rule as `shape`: padded ids lose their zeros, and a generated id is looked
    // up in the result to print its title.
    std::string focus = out->focus.starts_with("0000") ? out->focus.substr(out->focus.find_first_not_of('0'))
                                                       : "'" + out->document.node(out->focus)->title + "'";
    EXPECT_EQ(focus, c.focus);
    // A matching outline does not show that the model is consistent inside, so the result must
    // also pass its own validation.
    EXPECT_EQ(out->document.validate(), std::nullopt);
  }
}

TEST(ApplyVerb, MarksCycleAndTitlesAreSingleLine) {
  Document doc = load(kBook);
  const std::string b = U("B");
  std::vector<std::optional<std::string>> epis;
  // The three marks take three steps and the fourth clears the mark, which closes the cycle. Each
  // result is fed into the next run, since a verb returns a new document.
  for (int i = 0; i < 4; ++i) {
    doc = run(doc, Verb::Epi{b})->document;
    epis.push_back(doc.node(b)->epi);
  }
  EXPECT_EQ(epis, (std::vector<std::optional<std::string>>{"reliable", "disputed", "hypothesis", std::nullopt}));
  std::vector<std::optional<NodeStatus>> statuses;
  for (int i = 0; i < 3; ++i) {
    doc = run(doc, Verb::Status{b})->document;
    statuses.push_back(doc.node(b)->status);
  }
  EXPECT_EQ(statuses, (std::vector<std::optional<NodeStatus>>{NodeStatus::Done, NodeStatus::Fix, std::nullopt}));
  // `rel` has a single value to set, so it works as a toggle: the first run sets "but" and the
  // second clears it.
  doc = run(doc, Verb::Rel{b})->document;
  EXPECT_EQ(doc.node(b)->rel, "but");
  doc = run(doc, Verb::Rel{b})->document;
  EXPECT_EQ(doc.node(b)->rel, std::nullopt);

  // Values outside the cycles load without being dropped. The two verbs then differ: an unknown
  // `epi` is cleared, while an unknown `rel` is replaced by "but".
  Document odd = load("# T <!-- rv:T epi=maybe rel=and -->\n");
  odd = run(odd, Verb::Epi{U("T")})->document;
  EXPECT_EQ(odd.node(U("T"))->epi, std::nullopt);
  odd = run(odd, Verb::Rel{U("T")})->document;
  EXPECT_EQ(odd.node(U("T"))->rel, "but");

  // A heading is one line, so a line break inside a title would push the rest into the body. Runs
  // of white space become one space and the ends are trimmed, including the ideographic space
  // U+3000.
  auto renamed = run(doc, Verb::Rename{b, "  Two\r\n\n  lines\u3000 "});
  ASSERT_TRUE(renamed.has_value());
  EXPECT_EQ(renamed->document.node(b)->title, "Two lines");
  // The body is compared too, to show that no part of the new title spilled into it.
  EXPECT_EQ(renamed->document.node(b)->body.str(), "b text\n");
}

// The body text of a node after merging `node` with its next sibling.
struct MergeCase {
  const char* name;
  std::string text;
  std::string host;  // short name of the node whose body receives the text
  std::string body;
};

TEST(ApplyVerb, MergeCarriesTheNextSiblingsTitleAndBody) {
  // The bodies are pasted directly before a heading, so each must be empty or end with a newline.
  // B1 gives every document built here a child to carry over as well.
  auto doc_with = [](std::string_view a_body, std::string_view b_title, std::string_view b_body) {
    return fmt::format(
        "# T <!-- rv:T -->\n## A <!-- rv:A -->\n{}## {} <!-- rv:B -->\n{}"
        "### B1 <!-- rv:B1 -->\n",
        a_body, b_title, b_body);
  };
  // The title is set off by a blank line: "a\n" gains one newline, "a\n\n" gains none, and an
  // empty body needs no padding. Titles already marked with `**` or `_` are kept, but a bare "**"
  // has no text between marks and is wrapped into six asterisks. In Markdown a "---" or "===" line
  // directly under text turns that text into a heading, hence the extra blank line in those two
  // cases.
  const std::vector<MergeCase> cases = {
      {"plain title is emboldened", doc_with("a\n", "Bee", "b\n"), "A", "a\n\n**Bee**\nb\n"},
      {"double asterisks carried as is", doc_with("a\n\n", "**Bee**", "b\n"), "A", "a\n\n**Bee**\nb\n"},
      {"underscores carried as is", doc_with("a\n", "_Bee_", ""), "A", "a\n\n_Bee_\n"},
      {"short asterisks are emboldened", doc_with("", "**", "b\n"), "A", "******\nb\n"},
      {"empty title carries the body only", doc_with("a\n", "", "b\n"), "A", "a\n\nb\n"},
      {"empty host body is not padded", doc_with("", "Bee", "b\n"), "A", "**Bee**\nb\n"},
      {"a rule under the title is kept apart", doc_with("a\n", "Bee", "---\nb\n"), "A", "a\n\n**Bee**\n\n---\nb\n"},
      {"an equals line under the title is kept apart", doc_with("a\n", "Bee", "===\n"), "A", "a\n\n**Bee**\n\n===\n"},
      {"a list item is no underline", doc_with("a\n", "Bee", "- b\n"), "A", "a\n\n**Bee**\n- b\n"},
      {"text goes to the last ordinary descendant",
       "# T <!-- rv:T -->\n## A <!-- rv:A -->\n### A1 <!-- rv:A1 -->\nx\n"
       "### Note <!-- rv:N aside -->\nn\n## B <!-- rv:B -->\nb\n",
       "A1", "x\n\n**B**\nb\n"},
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.name);
    Document doc = load(c.text);
    auto out = run(doc, Verb::Merge{U("A")});
    ASSERT_TRUE(out.has_value()) << out.error().text();
    // The surviving section is focused even when the text went into a descendant such as A1.
    EXPECT_EQ(out->focus, U("A"));
    EXPECT_EQ(out->document.node(U(c.host))->body.str(), c.body);
    EXPECT_EQ(out->document.node(U("B")), nullptr);
    // The merged text reads back the same on the next load, headings normalised.
    Document again = parse_document(render_document_text(out->document), "novel", true);
    // Parsing with normalisation on and finding nothing to rewrite shows that the merged body is
    // stable. The equal shape shows that none of its lines turned into a heading.
    EXPECT_FALSE(again.rewritten);
    EXPECT_EQ(shape(again), shape(out->document));
  }
  // The absorbed section's children follow the survivor's ordinary children.
  Document doc = load(doc_with("a\n", "Bee", "b\n"));
  // B1 stays at level 3, since its old and new parents are both at level 2.
  EXPECT_EQ(shape(run(doc, Verb::Merge{U("A")})->document), "T1[A2[B13]]");
  Document asides = load(
      "# T <!-- rv:T -->\n## A <!-- rv:A -->\n### N <!-- rv:N aside -->\n"
      "## B <!-- rv:B -->\n### B1 <!-- rv:B1 -->\n");
  // N was a child of A before the merge, yet B1 goes in front of it because aside sections stay
  // behind ordinary ones.
  EXPECT_EQ(shape(run(asides, Verb::Merge{U("A")})->document), "T1[A2[B13 N3]]");
}

// A body that ends inside an open block takes in every line after it on the next read. On load
// that body is the last one; a verb that puts a heading after it must be refused, naming the body
// and the section it would hide, and leave the document as it was.
struct HiddenCase {
  const char* name;
  std::string_view text;
  Verb verb;
  std::string error;
};

// `run` covers the rule that the document stays as it was. The fatal assertion returns from this
// helper only, so a caller with several cases still runs the rest.
void expect_hidden_refused(const HiddenCase& c) {
  SCOPED_TRACE(c.name);
  const Document doc = load(c.text);
  auto out = run(doc, c.verb);
  ASSERT_FALSE(out.has_value()) << shape(out->document);
  EXPECT_EQ(out.error().text(), c.error);
}

// An aside section sorts after its ordinary siblings on every re-read, so even `status` on another
// node puts it behind the open fence.
TEST(ApplyVerb, AsideBeforeABodyEndingInAnOpenFenceIsNotHidden) {
  // Chapter is last in the text, so its open fence hides nothing on load. Once Notes sinks below
  // it, the Notes heading would be read as code.
  expect_hidden_refused({"status",
                         "# Book <!-- rv:A -->\n## Notes <!-- rv:B aside -->\n## Chapter <!-- rv:C -->\n```\nopen\n",
                         Verb::Status{U("A")},
                         "rv:verb-invariant 「Chapter」 ends inside an open code block: status would hide 「Notes」"});
}

// The inbox in that place is reported for what hides it, not as a special section that moved; the
// exempt move of the inbox to the title node is refused too.
TEST(ApplyVerb, InboxBeforeABodyEndingInAnOpenBlockIsNotHidden) {
  // The block opens with `<pre>` and has no closing tag, so by the text alone it runs to the end
  // of the document.
  constexpr std::string_view kText =
      "# Book <!-- rv:A -->\n## 收集箱 <!-- rv:NBX aside role=inbox -->\n## Chapter <!-- rv:C -->\n<pre>\nopen\n";
  // The placeholder takes the verb's name, as the error quotes it. `fmt::runtime` is needed
  // because the format is an ordinary string that cannot be checked at compile time.
  const std::string hides = "rv:verb-invariant 「Chapter」 ends inside an open HTML block: {} would hide 「收集箱」";
  expect_hidden_refused({"rel", kText, Verb::Rel{U("C")}, fmt::format(fmt::runtime(hides), "rel")});
  expect_hidden_refused({"move", kText, Verb::Move{U("NBX"), U("A")}, fmt::format(fmt::runtime(hides), "move")});
}

// A section added after such a body would be written into it as text.
TEST(ApplyVerb, SectionAddedAfterABodyEndingInAnOpenFenceIsRefused) {
  // Chapter is the last section, so its open fence does no harm until a heading follows. The
  // message names the body the new heading would land in, not the new section.
  expect_hidden_refused({"add", "# Book <!-- rv:A -->\n## Chapter <!-- rv:C -->\n~~~\nopen\n", Verb::Add{U("C"), "New"},
                         "rv:verb-invariant add: would land inside a fence, comment or raw block left open in "
                         "「Chapter」"});
}

// Moving such a section before a sibling hides the sibling: the refusal names that, not a verb
// that missed its place.
TEST(ApplyVerb, MovingABodyEndingInAnOpenCommentNamesWhatItHides) {
  // Before the move nothing follows Chapter's body. Afterwards the heading of One would be the
  // next line and be read as part of the comment.
  expect_hidden_refused({"move_up", "# Book <!-- rv:A -->\n## One <!-- rv:B -->\n## Chapter <!-- rv:C -->\n<!-- open\n",
                         Verb::MoveUp{U("C")},
                         "rv:verb-invariant 「Chapter」 ends inside an open comment: move_up would hide 「One」"});
}

}  // namespace
}  // namespace scrivlane::document
