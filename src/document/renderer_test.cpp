#include "document/renderer.h"

#include <string>

#include <gtest/gtest.h>

#include "document/parser.h"
#include "document/testing/doc_generator.h"

namespace scrivlane::document {
namespace {

using testing::pool_id;

const std::string A = pool_id(1), B = pool_id(2);

std::string line(std::string_view title, const std::string& id) {
  return "# " + std::string(title) + " <!-- rv:" + id + " -->";
}

Document parse(std::string_view text) { return parse_document(text, "stem", false, base::sequential_ids()); }

TEST(Render, RootOnlyAndBom) {
  Document doc = parse("\xEF\xBB\xBFjust text");
  RenderedDocument r = render_document(doc);
  EXPECT_EQ(r.text, "\xEF\xBB\xBFjust text");
  EXPECT_EQ(r.spans.at("root"), (NodeSpan{3, 3, 3, 12}));

  // With an empty root body the first heading follows the BOM directly; a U+FEFF written at the
  // top of the root body does not count as content either.
  for (std::string root_body : {"", "\xEF\xBB\xBF"}) {
    Document headed = parse("\xEF\xBB\xBF" + root_body + line("A", A));
    EXPECT_EQ(render_document_text(headed), "\xEF\xBB\xBF" + root_body + line("A", A));
  }
}

TEST(Render, LineBreakRepairs) {
  // A body without a final newline moved in front of another section: "\n" goes between them and
  // belongs to neither span.
  Document doc = parse(line("A", A) + "\nfirst\n" + line("B", B) + "\nlast");
  std::swap(doc.node("root")->children[0], doc.node("root")->children[1]);
  RenderedDocument r = render_document(doc);
  const std::string b = line("B", B) + "\n";
  EXPECT_EQ(r.text, b + "last\n" + line("A", A) + "\nfirst\n");
  EXPECT_EQ(r.spans.at(B), (NodeSpan{0, b.size(), b.size(), b.size() + 4}));
  EXPECT_EQ(r.spans.at(A).heading_start, b.size() + 5);

  // The last heading line without an ending: nothing added while its body is empty; with a body,
  // "\n" is added and counted in its heading span.
  Document last = parse("x\n" + line("A", A));
  EXPECT_EQ(render_document_text(last), "x\n" + line("A", A));
  last.node(A)->body = SharedText("body");
  RenderedDocument with_body = render_document(last);
  EXPECT_EQ(with_body.text, "x\n" + line("A", A) + "\nbody");
  EXPECT_EQ(with_body.spans.at(A),
            (NodeSpan{2, 3 + line("A", A).size(), 3 + line("A", A).size(), with_body.text.size()}));
}

}  // namespace
}  // namespace scrivlane::document
