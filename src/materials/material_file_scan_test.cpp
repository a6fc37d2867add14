/*
 * Compares the quick scan of material records with the general reader, which serves as the
 * reference. One test runs fixed texts whose outcome is known; the other damages those same texts
 * at random and checks that whatever the scan still accepts is read identically by the general
 * reader. Both draw on seeds(), whose order matters to the first test.
 */
#include "materials/material_file_scan.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace scrivlane::materials {
namespace {

// The quick pass answers only what the general reader answers, and it reads the common forms.
void expect_agrees(const std::string& text) {
  auto scanned = scan_material_file(text);
  // Declining is allowed for any text, because the general reader then takes over; this check
  // alone would pass a scan that declined everything, which is why the fixed forms are tested
  // separately.
  if (!scanned) return;
  auto general = parse_material_file_general(text);
  ASSERT_TRUE(general) << "the quick pass read what the general reader refuses: " << text << "\n"
                       << general.error().text();
  EXPECT_EQ(*scanned, *general) << text;
}

// The first four texts must be accepted by the quick scan and the rest declined; the test below
// splits the list at index 4, so a new text has to go on the proper side.
std::vector<std::string> seeds() {
  // Every member is set, with escapes, multi-byte text, an empty excerpt and the largest 64-bit
  // size, so a member lost by either reader or the writer has a chance to show.
  MaterialFile full{.id = "01J0ABC",
                    .anchor = "01HZZZZZZZZZZZZZZZZZZZZZ0B",
                    .anchor_title = "第一章 \"One\"",
                    .kind = "file",
                    .note = "a note\nwith lines\tand \\ slashes / 引文",
                    .created_at = "2026-01-01T00:00:00Z",
                    .updated_at = "2026-01-02T00:00:00Z",
                    .url = "https://e.org/?a=1&b=2",
                    .title = "T",
                    .excerpt = "",
                    .text = "学而时习之",
                    .cite = "c",
                    .blob = "blobs/x.pdf",
                    .filename = "x.pdf",
                    .mime = "application/pdf",
                    .bytes = 18446744073709551615u};
  return {
      render_material_file(full),
      material_file_json(full),
      R"({"id":"a","anchor":"b","kind":"quote","note":null,"bytes":null,"extra":"x","n":12,"t":true})",
      R"( {"kind":"link","id":"a","anchor":"b","url":"u\/v","bytes":0,"zz":false,"nul":null} )",
      R"({"id":"a","anchor":"b","kind":"quote","title":"x","title":"y"})",
      R"({"id":"a","anchor":"b","kind":"quote","bytes":1e3})",
      R"({"id":"a","anchor":"b","kind":"quote","text":"\u5b66"})",
      R"({"id":null,"anchor":"b","kind":"quote"})",
      R"({"id":"a","anchor":"b"})",
      R"({"id":"a","anchor":"b","kind":"quote","more":[1]})",
  };
}

TEST(MaterialFileScan, ReadsTheCommonFormsAsTheGeneralReaderDoes) {
  const std::vector<std::string> corpus = seeds();
  for (size_t i = 0; i < 4; ++i) {
    auto scanned = scan_material_file(corpus[i]);
    ASSERT_TRUE(scanned) << corpus[i];
    EXPECT_EQ(*scanned, *parse_material_file_general(corpus[i]));
  }
  for (size_t i = 4; i < corpus.size(); ++i) EXPECT_FALSE(scan_material_file(corpus[i])) << corpus[i];
}

TEST(MaterialFileScan, NeverAcceptsWhatTheGeneralReaderRefusesOrReadsItOtherwise) {
  const std::vector<std::string> corpus = seeds();
  // JSON punctuation and the letters of literals and escapes, plus a control character, DEL and
  // the three bytes of one multi-byte character, which are drawn singly and so can make invalid
  // UTF-8.
  const std::string alphabet = "\"{}[],: \n0123456789-+.eE\\/untrlfasx\x01\x7f\xe5\xad\xa6";
  // A fixed seed repeats the same texts on each run, so a failure can be reproduced.
  std::mt19937 rng(20261228);
  for (int round = 0; round < 20000; ++round) {
    std::string text = corpus[rng() % corpus.size()];
    const int edits = 1 + static_cast<int>(rng() % 3);
    // Erasing can empty the text, and the remainder by its size would then divide by zero.
    for (int e = 0; e < edits && !text.empty(); ++e) {
      const size_t at = rng() % text.size();
      switch (rng() % 4) {
        case 0:
          text.erase(at, 1);
          break;
        case 1:
          text.insert(at, 1, alphabet[rng() % alphabet.size()]);
          break;
        case 2:
          text[at] = alphabet[rng() % alphabet.size()];
          break;
        default:
          // Doubles up to 11 bytes in place: "abcdef" at 2 with length 3 becomes "abcdecdef". This
          // can repeat punctuation, digits or short members.
          text.insert(at, text.substr(at, rng() % 12));
          break;
      }
    }
    expect_agrees(text);
    // A failed ASSERT in expect_agrees leaves only that helper, so the loop has to stop itself.
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace
}  // namespace scrivlane::materials
