// Seeded generator of document texts for property tests of the document code.
//
// Texts mix what the codec must survive: "\n", "\r\n", lone carriage returns and mixed endings, a
// byte-order mark, front matter, fenced code, HTML blocks and comments, a fence, comment or HTML
// block left open in any place (it takes in the rest of the text), setext and indented headings,
// unmarked headings, duplicate and lower-case ids, marker attributes, special sections, Chinese
// and astral characters, and rv:// links and embeds between sections (some in code).
// The same seed always gives the same text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace scrivlane::document::testing {

struct DocGenOptions {
  // Number of heading-like lines to write (some end up as body text on purpose).
  int sections = 14;
  // Allow the byte-order mark, front matter and line endings other than "\n".
  bool bom = true;
  bool front_matter = true;
  bool mixed_endings = true;
};

// A document text for `seed`.
std::string generate_document_text(uint64_t seed, const DocGenOptions& options = {});

// The ULID text number `n` of the fixed pool the generator draws marker ids from (distinct for
// distinct n; upper case).
std::string pool_id(uint64_t n);

}  // namespace scrivlane::document::testing
