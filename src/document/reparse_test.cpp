#include "document/reparse.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "document/apply_verb.h"
#include "document/parser.h"
#include "document/renderer.h"
#include "document/testing/doc_generator.h"

namespace scrivlane::document {
namespace {

using testing::pool_id;

const std::string Book = pool_id(1), A = pool_id(2), B = pool_id(3), Inbox = pool_id(4), Foreign = pool_id(90);

std::string heading(std::string_view hashes, std::string_view title, const std::string& id,
                    std::string_view tokens = "") {
  return std::string(hashes) + " " + std::string(title) + " <!-- rv:" + id + std::string(tokens) + " -->\n";
}

Document base_doc() {
  std::string text = heading("#", "Book", Book) + heading("##", "A", A) + "a body\n" + heading("##", "B", B) +
                     "b body\n" + heading("##", "收集箱", Inbox, " aside role=inbox");
  Document doc = parse_document(text, "stem", false, base::sequential_ids());
  EXPECT_FALSE(doc.rewritten);
  return doc;
}

Document reparse(const Document& doc, std::optional<CaptureHint> hint = std::nullopt) {
  return reparse_model(doc, "stem", hint, base::sequential_ids(5));
}

// The node titled `title`, or null.
const Node* titled(const Document& doc, std::string_view title) {
  for (const auto& [id, n] : doc.nodes) {
    if (n.title == title) return &n;
  }
  return nullptr;
}

TEST(Reparse, CopiedHeadingLineBecomesNewSection) {
  Document doc = base_doc();
  // B's heading line pasted into A's body, which comes first in the text.
  doc.node(A)->body = SharedText("a body\n" + heading("##", "B copy", B));
  Document out = reparse(doc);
  ASSERT_EQ(out.validate(), std::nullopt);
  EXPECT_EQ(out.node(B)->title, "B");
  EXPECT_EQ(out.node(B)->body.view(), "b body\n");
  const Node* copy = titled(out, "B copy");
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy->id, B);
  EXPECT_EQ(out.nodes.size(), doc.nodes.size() + 1);
}

TEST(Reparse, CopiedInboxLineLosesRole) {
  Document doc = base_doc();
  doc.node(A)->body = SharedText("a body\n" + heading("##", "收集箱", Inbox, " aside role=inbox"));
  Document out = reparse(doc);
  ASSERT_EQ(out.validate(), std::nullopt);
  EXPECT_FALSE(out.roles_repaired);
  EXPECT_EQ(out.node(Inbox)->role, NodeRole::Inbox);
  EXPECT_EQ(out.node(Inbox)->parent, Book);
  // The copy: fresh id, no role token, still aside, an ordinary section under A's parent.
  int carriers = 0;
  for (const auto& [id, n] : out.nodes) carriers += n.role == NodeRole::Inbox;
  EXPECT_EQ(carriers, 1);
  EXPECT_EQ(out.nodes.size(), doc.nodes.size() + 1);
}

TEST(Reparse, ForeignIdKeptAndAsideOrdered) {
  Document doc = base_doc();
  doc.node(B)->body = SharedText("b body\n" + heading("###", "Pasted", Foreign));
  // An aside child listed before its ordinary sibling is written after it.
  std::vector<NodeId>& kids = doc.node(Book)->children;
  kids = {Inbox, A, B};
  Document out = reparse(doc);
  ASSERT_EQ(out.validate(), std::nullopt);
  ASSERT_NE(out.node(Foreign), nullptr);
  EXPECT_EQ(out.node(Foreign)->parent, B);
  EXPECT_EQ(out.node(Book)->children, (std::vector<NodeId>{A, B, Inbox}));
}

TEST(Reparse, CaptureHintWinsUnownedIdsAndRoles) {
  Document doc = base_doc();
  // No inbox in the model; a foreign heading with the inbox role appears twice: once copied into
  // A's body (earlier in the text) and once typed into B's captured body.
  doc.nodes.erase(Inbox);
  std::erase(doc.node(Book)->children, Inbox);
  doc.node(A)->body = SharedText("a body\n" + heading("##", "early copy", Foreign, " aside role=inbox"));
  const std::string typed = "b body\n" + heading("##", "typed", Foreign, " aside role=inbox");
  doc.node(B)->body = SharedText(typed);

  Document plain = reparse(doc);
  EXPECT_EQ(plain.node(Foreign)->title, "early copy");  // without a hint the first copy wins

  Document hinted = reparse(doc, CaptureHint{B, 7});
  ASSERT_EQ(hinted.validate(), std::nullopt);
  EXPECT_EQ(hinted.node(Foreign)->title, "typed");
  EXPECT_EQ(hinted.node(Foreign)->role, NodeRole::Inbox);
  const Node* early = titled(hinted, "early copy");
  ASSERT_NE(early, nullptr);
  EXPECT_FALSE(early->role);
  EXPECT_FALSE(hinted.roles_repaired);

  // An offset past the captured region's end is clamped: nothing is captured.
  Document clamped = reparse(doc, CaptureHint{B, 10000});
  EXPECT_EQ(clamped.node(Foreign)->title, "early copy");
  // So is one whose sum with the body's start does not fit in a size_t.
  Document huge = reparse(doc, CaptureHint{B, SIZE_MAX});
  EXPECT_EQ(huge.node(Foreign)->title, "early copy");
}

// The ids of `after` whose node is not the very node `before` stores (changed, added or equal
// but unshared), and whether every node that reads as before's is before's.
struct Sharing {
  std::vector<std::string> unshared;
  bool equal_nodes_shared = true;
};
Sharing sharing(const Document& before, const Document& after) {
  Sharing out;
  for (const auto& [id, n] : after.nodes) {
    if (after.nodes.shares(id, before.nodes)) continue;
    out.unshared.push_back(id);
    const Node* old = before.node(id);
    if (old != nullptr && *old == n) out.equal_nodes_shared = false;
  }
  std::sort(out.unshared.begin(), out.unshared.end());
  return out;
}

// Verbs and re-reads keep every section they did not change shared with the model they came from,
// along the short re-read and the whole one alike, so that the undo history holds only what the
// steps changed.
TEST(Reparse, UnchangedSectionsStayShared) {
  const std::string C = pool_id(5), D = pool_id(6);
  std::string text = heading("#", "Book", Book) + "intro\n" + heading("##", "A", A) + "a body\n" +
                     heading("###", "C", C) + "c body\n" + heading("##", "B", B) + "b body\n" + heading("##", "D", D) +
                     "d body\n" + heading("##", "收集箱", Inbox, " aside role=inbox");
  const Document doc = parse_document(text, "stem", false, base::sequential_ids());
  struct Case {
    const char* what;
    Verb verb;
    std::vector<std::string> unshared;
  };
  const std::vector<Case> cases = {
      {"rename", Verb::Rename{B, "Bee"}, {B}},
      {"status", Verb::Status{C}, {C}},
      {"merge", Verb::Merge{B}, {B, Book}},  // B takes in D, which leaves the title's children
      {"move down", Verb::MoveDown{A}, {Book}},
  };
  for (bool shortcut : {true, false}) {
    set_reparse_shortcut_for_testing(shortcut);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (shortcut ? "" : ", whole re-read"));
      auto out = apply_verb(doc, c.verb, "stem", base::sequential_ids(50));
      ASSERT_TRUE(out) << out.error().text();
      Sharing s = sharing(doc, out->document);
      EXPECT_TRUE(s.equal_nodes_shared);
      std::vector<std::string> want = c.unshared;
      std::sort(want.begin(), want.end());
      EXPECT_EQ(s.unshared, want);
    }
    set_reparse_shortcut_for_testing(true);
  }

  // A re-read of the model as it is shares every node with it, also one whose body was written
  // anew with the same text.
  Document edited = doc;
  edited.node(A)->body = SharedText(std::string("a body\n"));
  const Document again = reparse_model(edited, "stem", std::nullopt, base::sequential_ids(50));
  EXPECT_EQ(sharing(edited, again).unshared, std::vector<std::string>{});
}

// A single body edited, as a capture edits it: the in-place re-read either declines or gives exactly
// the whole re-read, and the sections it did not change stay shared. The aside section B is the
// last of the text, so an open block in C's body would take in B's heading, while B's own body may
// end inside one.
TEST(Reparse, OneBodyEditedInPlaceIsTheWholeReRead) {
  const std::string C = pool_id(5);
  std::string text = heading("#", "Book", Book) + "intro\n" + heading("##", "A", A) + "a body\n" +
                     heading("##", "C", C) + "c body\n" + heading("##", "B", B, " aside") + "b body\n";
  const Document doc = parse_document(text, "stem", false, base::sequential_ids());
  struct Case {
    const char* what;
    std::string id;
    std::string body;
    bool in_place;
  };
  const std::vector<Case> cases = {
      {"typed", A, "a body, longer\n", true},
      {"no final line break", A, "a body", true},
      {"emptied", C, "", true},
      {"fence left open before the aside section", C, "```\ncode\n", false},
      {"comment left open", A, "<!--\n", false},
      {"heading typed", A, "a\n## new\n", false},
      {"the last section of the text", B, "```\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Document edited = doc;
    edited.node(c.id)->body = SharedText(c.body);
    Document whole = reparse_model(edited, "stem", std::nullopt, base::sequential_ids(50));
    const bool taken = reparse_edited_in_place(doc, edited, "stem");
    EXPECT_EQ(taken, c.in_place);
    if (!taken) continue;
    EXPECT_EQ(edited.nodes, whole.nodes);
    EXPECT_EQ(render_document_text(edited), render_document_text(whole));
    for (const std::string& other : {Book, A, B, C}) {
      if (other != c.id && other != Book) {
        EXPECT_TRUE(edited.nodes.shares(other, doc.nodes)) << other;
      }
    }
  }
}

}  // namespace
}  // namespace scrivlane::document
