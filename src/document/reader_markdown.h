// The reader Markdown compiler: the document as one plain Markdown text for reading, preview,
// export and discussion context.
//
// The compiled text has no node markers; aside sections, the inbox and the graveyard are left out
// with everything below them; node links become their labels (an embed becomes "（见「label」）");
// each section is shown according to its render mode; the writer's footnotes are renumbered from
// 1 in the order of their first reference and gathered at the end. Beside the text come ranges
// that tie every piece of it to the node it came from, in UTF-16 code units.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "document/model.h"

namespace scrivlane::document {

struct CompileRange {
  // The node the piece came from ("root" for the root's body).
  std::string node;
  // [start, end) in UTF-16 code units of the compiled text.
  uint32_t start = 0;
  uint32_t end = 0;
  friend bool operator==(const CompileRange&, const CompileRange&) = default;
};

struct CompileOutput {
  std::string text;
  // One range per section part and per footnote block, in text order. Consecutive section ranges
  // meet without gaps (each includes the line feed that separates it from the previous part); the
  // empty line before the footnotes belongs to no range.
  std::vector<CompileRange> ranges;
};

// Compiles `doc`. Needs a model that passes Document::validate ("root" present, every child id
// names a node); never fails on one. Pure: identical models give identical output.
CompileOutput compile_markdown(const Document& doc);

}  // namespace scrivlane::document
