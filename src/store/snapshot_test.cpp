/*
 * Pins the exact JSON of a snapshot and the behaviour of its number at the upper limit.
 * small_document builds a four-node model whose nodes between them set the optional members, and
 * the first test compares its whole serialized text, so a change in member order fails too. The
 * counter belongs to the process, so tests set it before they expect a given number.
 */
#include "store/snapshot.h"

#include <gtest/gtest.h>

namespace scrivlane::store {
namespace {

using document::Node;

constexpr char kA[] = "01HZZZZZZZZZZZZZZZZZZZZZ0A";
constexpr char kB[] = "01HZZZZZZZZZZZZZZZZZZZZZ0B";
constexpr char kI[] = "01HZZZZZZZZZZZZZZZZZZZZZ0I";

Node make_node(std::string id, std::string title, uint8_t level, std::optional<std::string> parent, std::string body,
               std::vector<std::string> children = {}) {
  Node n;
  n.id = std::move(id);
  n.title = std::move(title);
  n.level = level;
  n.parent = std::move(parent);
  n.body = base::SharedText(std::move(body));
  n.children.assign(children.begin(), children.end());
  // Set on purpose: if heading lines were ever serialized, this text would break the exact
  // comparison.
  n.heading_line = base::SharedText(std::string("# never in a snapshot\n"));
  return n;
}

OpenDocument small_document() {
  OpenDocument doc;
  // The byte 0xff is not valid UTF-8, so the expected path carries EF BF BD, the encoding of
  // U+FFFD, in its place.
  doc.source_path = "/d/B\xff.md";
  doc.canonical_path = "/real/d/B.md";
  doc.session = 3;
  doc.dirty = true;
  Node root = make_node("root", "B", 0, std::nullopt, "Preface.\n", {kA});
  root.heading_line = {};
  Node a = make_node(kA, "Book", 1, "root",
                     "Intro [see](rv://01HZZZZZZZZZZZZZZZZZZZZZ0B?rel=cause) and "
                     "![e](rv://01HZZZZZZZZZZZZZZZZZZZZZ0X).\n",
                     {kB, kI});
  Node b = make_node(kB, "One \"q\"", 2, kA, "Body\n");
  // This node covers render, rel, epi and status; the inbox node below covers role and aside.
  b.render = document::RenderMode::Flat;
  b.rel = "参见";
  b.epi = "假设";
  b.status = document::NodeStatus::Done;
  Node inbox = make_node(kI, "收集箱", 2, kA, "");
  inbox.aside = true;
  inbox.role = document::NodeRole::Inbox;
  for (Node* n : {&root, &a, &b, &inbox}) document::insert_node(doc.model, *n);
  return doc;
}

TEST(SnapshotTest, SerializesEveryMemberInItsOrder) {
  // The argument is the last number used, so the next build takes 42.
  set_snapshot_rev_for_testing(41);
  DocumentSnapshot snap = build_document_snapshot(small_document());
  EXPECT_EQ(snap.rev, 42u);
  EXPECT_EQ(snap.to_json(),
            "{\"path\":\"/d/B\xEF\xBF\xBD.md\",\"documentRef\":\"/real/d/B.md\",\"rootId\":\"root\","
            "\"epoch\":3,\"rev\":42,\"dirty\":true,\"nodes\":["
            "{\"id\":\"root\",\"level\":0,\"title\":\"B\",\"body\":\"Preface.\\n\",\"aside\":false,"
            "\"render\":null,\"children\":[\"01HZZZZZZZZZZZZZZZZZZZZZ0A\"]},"
            "{\"id\":\"01HZZZZZZZZZZZZZZZZZZZZZ0A\",\"level\":1,\"title\":\"Book\",\"body\":\"Intro "
            "[see](rv://01HZZZZZZZZZZZZZZZZZZZZZ0B?rel=cause) and "
            "![e](rv://01HZZZZZZZZZZZZZZZZZZZZZ0X).\\n\",\"aside\":false,\"render\":null,"
            "\"children\":[\"01HZZZZZZZZZZZZZZZZZZZZZ0B\",\"01HZZZZZZZZZZZZZZZZZZZZZ0I\"],"
            "\"parent\":\"root\"},"
            "{\"id\":\"01HZZZZZZZZZZZZZZZZZZZZZ0B\",\"level\":2,\"title\":\"One \\\"q\\\"\","
            "\"body\":\"Body\\n\",\"aside\":false,\"render\":\"flat\",\"rel\":\"参见\",\"epi\":\"假设\","
            "\"status\":\"done\",\"children\":[],\"parent\":\"01HZZZZZZZZZZZZZZZZZZZZZ0A\"},"
            "{\"id\":\"01HZZZZZZZZZZZZZZZZZZZZZ0I\",\"level\":2,\"title\":\"收集箱\",\"body\":\"\","
            "\"aside\":true,\"role\":\"inbox\",\"render\":null,\"children\":[],"
            "\"parent\":\"01HZZZZZZZZZZZZZZZZZZZZZ0A\"}],"
            "\"edges\":["
            "{\"from\":\"01HZZZZZZZZZZZZZZZZZZZZZ0A\",\"to\":\"01HZZZZZZZZZZZZZZZZZZZZZ0B\","
            "\"kind\":\"ref\",\"rel\":\"cause\",\"dangling\":false,\"targetAt\":12},"
            "{\"from\":\"01HZZZZZZZZZZZZZZZZZZZZZ0A\",\"to\":\"01HZZZZZZZZZZZZZZZZZZZZZ0X\","
            "\"kind\":\"embed\",\"dangling\":true,\"targetAt\":64}]}");

  OpenDocument bare;
  bare.session = 1;
  document::insert_node(bare.model, make_node("root", "untitled", 0, std::nullopt, ""));
  std::string text = build_document_snapshot(bare).to_json();
  // Only the tail is searched for, so the check does not depend on the paths or the number. It
  // shows that empty lists are written as [] and that a root has no "parent".
  EXPECT_NE(
      text.find(
          R"("nodes":[{"id":"root","level":0,"title":"untitled","body":"","aside":false,"render":null,"children":[]}],"edges":[]})"),
      std::string::npos)
      << text;
}

TEST(SnapshotTest, NumbersStopAtTwoToTheFiftyThirdMinusOne) {
  // One below the limit, so the next build takes the limit itself and later calls repeat it.
  set_snapshot_rev_for_testing(base::kMaxSafeInteger - 1);
  OpenDocument doc = small_document();
  EXPECT_EQ(build_document_snapshot(doc).rev, 9007199254740991u);
  EXPECT_EQ(build_document_snapshot(doc).rev, 9007199254740991u);
  EXPECT_EQ(next_snapshot_rev(), 9007199254740991u);
  // Starts the counter over at 1, so that later tests in the process do not stay at the limit.
  set_snapshot_rev_for_testing(0);
  EXPECT_EQ(next_snapshot_rev(), 1u);
}

}  // namespace
}  // namespace scrivlane::store
