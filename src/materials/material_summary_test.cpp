/*
 * Checks how stored materials become the short rows of a list: the preview line, the title and
 * detail picked by kind, the path of an attached blob, the JSON form and the sort order. The tests
 * run hand-built MaterialFile records through material_summary and compare single members or the
 * whole JSON text, so member order and the spelling of nulls are fixed as well. They share no
 * state, and the folders are plain strings used to build expected paths; the tests create no
 * files.
 */
#include "materials/material_summary.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace scrivlane::materials {
namespace {

// Counts copies of the piece, not bytes: 200 copies of a three-byte character make 600 bytes,
// which lets the cases below tell a limit in characters from a limit in bytes.
std::string repeat(std::string_view piece, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// The limit counts code points and the ellipsis comes on top of it: 201 characters with a limit of
// 200 give 200 characters plus U+2026. The emoji cases rule out other units, since 89 letters and
// one emoji are 90 code points but 93 bytes in UTF-8 and 91 units in UTF-16, and must still come
// out whole at a limit of 90.
TEST(MaterialSummary, FirstLinePreview) {
  const std::string chinese200 = repeat("书", 200);
  struct Case {
    std::string text;
    size_t limit;
    std::string preview;
  } cases[] = {
      {"", 200, ""},
      {" \t\n\r\n \u3000 \n", 200, ""},                          // blank lines only, an ideographic space among them
      {"\n\n  first  \nsecond\nthird", 200, "first"},            // two empty lines, then a blank-padded word
      {"\r\n\r\n\tfirst\r\nsecond", 200, "first"},               // CRLF breaks
      {"a\rb\nc", 200, "a\rb"},                                  // a lone carriage return is no break
      {chinese200, 200, chinese200},                             // exactly the limit: whole
      {chinese200 + "书", 200, chinese200 + "\u2026"},           // one over: cut, and "…"
      {" " + chinese200 + "书 \n", 200, chinese200 + "\u2026"},  // counted after the trim
      {repeat("a", 89) + "\U0001F600", 90, repeat("a", 89) + "\U0001F600"},  // an astral character is one
      {repeat("a", 89) + "\U0001F600b", 90, repeat("a", 89) + "\U0001F600\u2026"},
      {repeat("a", 90) + "\U0001F600", 90, repeat("a", 90) + "\u2026"},
      {repeat("x", 91) + "\nshort", 90, repeat("x", 90) + "\u2026"},
  };
  // The input is streamed so that a failure names its case; EXPECT lets the remaining cases run
  // after one has failed.
  for (const Case& c : cases) EXPECT_EQ(first_line_preview(c.text, c.limit), c.preview) << c.text;
}

// Each record also fills members that its kind must ignore, such as a title on a quote or a text
// on a link, so a summary that reads the wrong source fails.
TEST(MaterialSummary, TitlesAndDetailsFollowTheKind) {
  const std::string folder = "/docs/Book.rv/materials";
  // Note and text both hold several lines, and just the first non-blank one, trimmed, may reach
  // the summary: "\n  my note \nmore" becomes "my note".
  MaterialFile quote{.id = "q",
                     .anchor = "N1",
                     .anchor_title = "Chapter",
                     .kind = "quote",
                     .note = "\n  my note \nmore",
                     .updated_at = "2026-01-02T03:04:05Z",
                     .url = "https://q.example/",
                     .title = "ignored for a quote",
                     .text = "  quoted words\nsecond line",
                     .cite = "Author, Book"};
  // Comparing the full text fixes the member order and the rule that absent members are written as
  // null instead of being left out.
  EXPECT_EQ(material_summary_json(material_summary(quote, folder)),
            R"({"id":"q","kind":"quote","anchor":"N1","anchorTitle":"Chapter","updatedAt":"2026-01-02T03:04:05Z",)"
            R"("note":"my note","title":"quoted words","detail":"Author, Book","url":"https://q.example/",)"
            R"("mode":null,"live":null,"turns":null,"mime":null,"bytes":null,"blobPath":null})");

  // A quote without text keeps its cite; a blank note is null.
  MaterialFile bare_quote{.id = "q2", .anchor = "N1", .kind = "quote", .note = " \n ", .cite = "Cite"};
  MaterialSummary s = material_summary(bare_quote, folder);
  // The cite is not promoted to fill the missing title; it stays the detail.
  EXPECT_EQ(s.title, "");
  EXPECT_EQ(s.detail, "Cite");
  EXPECT_EQ(s.note, std::nullopt);

  // A link with a blank title is titled by its URL; its excerpt is the detail.
  MaterialFile link{.id = "l",
                    .anchor = "N1",
                    .kind = "link",
                    .url = "https://example.com/a",
                    .title = " \t",
                    .excerpt = "From the page.",
                    .text = "ignored for a link"};
  s = material_summary(link, folder);
  EXPECT_EQ(s.title, "https://example.com/a");
  EXPECT_EQ(s.detail, "From the page.");
  EXPECT_EQ(s.url, "https://example.com/a");
  // The URL is still set from above, so this shows that a title with visible text wins over it.
  link.title = "Page title";
  EXPECT_EQ(material_summary(link, folder).title, "Page title");
  // With neither title nor URL nothing is left to name the link, so its title is empty. An empty
  // excerpt counts as no detail, not as an empty one.
  link.title.reset();
  link.url.reset();
  link.excerpt = "";
  s = material_summary(link, folder);
  EXPECT_EQ(s.title, "");
  EXPECT_EQ(s.detail, std::nullopt);

  // The blob is stored relative to the materials folder and comes out with the folder in front.
  // The title is the filename, not the last part of the blob. Unset anchor title and update time
  // are written as empty strings, while the unset note is null.
  MaterialFile file{.id = "01J0000000000000000000000F",
                    .anchor = "N1",
                    .kind = "file",
                    .url = "https://f.example/",
                    .cite = "ignored for a file",
                    .blob = "blobs/01J0000000000000000000000F.pdf",
                    .filename = "Report 2026.pdf",
                    .mime = "application/pdf",
                    .bytes = 1234};
  EXPECT_EQ(material_summary_json(material_summary(file, folder)),
            R"({"id":"01J0000000000000000000000F","kind":"file","anchor":"N1","anchorTitle":"","updatedAt":"",)"
            R"("note":null,"title":"Report 2026.pdf","detail":null,"url":"https://f.example/","mode":null,)"
            R"("live":null,"turns":null,"mime":"application/pdf","bytes":1234,)"
            R"("blobPath":"/docs/Book.rv/materials/blobs/01J0000000000000000000000F.pdf"})");

  // Any other kind: empty title, no detail, the stored members as they are.
  MaterialFile other{.id = "o",
                     .anchor = "N1",
                     .kind = "sketch",
                     .url = "u",
                     .title = "t",
                     .text = "x",
                     .filename = "f",
                     .mime = "m",
                     .bytes = 0};
  s = material_summary(other, folder);
  EXPECT_EQ(s.kind, "sketch");
  EXPECT_EQ(s.title, "");
  EXPECT_EQ(s.detail, std::nullopt);
  EXPECT_EQ(s.url, "u");
  EXPECT_EQ(s.mime, "m");
  // A stored size of 0 is a value and must not turn into an absent one.
  EXPECT_EQ(s.bytes, 0u);
}

// A record may come from another machine: only a "blob" inside "blobs" becomes a path.
TEST(MaterialSummary, BlobPathOnlyForAFileInsideBlobs) {
  // Accepted paths are joined as written, without normalising: "blobs/./a.pdf" keeps its dot and
  // "blobs//a" its double slash. The refused ones climb with "..", do not start with the exact
  // component "blobs" (so "./blobs/x" and "blobsx/y" fail), or name nothing below it, as "blobs/"
  // and "blobs/." do.
  const std::string folder = "/docs/Book.rv/materials";
  struct Case {
    const char* blob;
    std::optional<std::string> path;
  } cases[] = {
      {"blobs/a.pdf", folder + "/blobs/a.pdf"},
      {"blobs/sub/a.pdf", folder + "/blobs/sub/a.pdf"},
      {"blobs/./a.pdf", folder + "/blobs/./a.pdf"},
      {"blobs//a", folder + "/blobs//a"},
      {"/home/u/.ssh/x", std::nullopt},
      {"blobs/../../x", std::nullopt},
      {"blobs/a/../../../x", std::nullopt},
      {"blobs/..", std::nullopt},
      {"../blobs/x", std::nullopt},
      {"./blobs/x", std::nullopt},
      {"other/x", std::nullopt},
      {"blobsx/y", std::nullopt},
      {"blobs", std::nullopt},
      {"blobs/", std::nullopt},
      {"blobs/.", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    MaterialFile m{.id = "f", .anchor = "N1", .kind = "file", .blob = c.blob};
    EXPECT_EQ(material_summary(m, folder).blob_path, c.path) << c.blob;
  }
  // Bytes of the folder that are not UTF-8 come out as U+FFFD.
  MaterialFile m{.id = "f", .anchor = "N1", .kind = "file", .blob = "blobs/a"};
  // The hex escape ends at the slash, so the folder holds the single byte FF, which cannot occur
  // in UTF-8. One bad byte gives one replacement character and the text around it stays.
  EXPECT_EQ(material_summary(m, "/d\xFF/materials").blob_path, "/d\uFFFD/materials/blobs/a");
}

TEST(MaterialSummary, ListsSortNewestFirstStablyWithEmptyTimesLast) {
  auto item = [](std::string id, std::string updated_at) {
    return MaterialSummary{.id = std::move(id), .updated_at = std::move(updated_at)};
  };
  // "tie-material" stands before "tie-discussion" here and shares its time, so a stable sort must
  // keep them in that order; the same holds for "empty1" and "empty2".
  std::vector<MaterialSummary> items = {
      item("empty1", ""), item("old", "2025-12-31T23:59:59Z"), item("tie-material", "2026-03-01T10:00:00Z"),
      item("empty2", ""), item("new", "2026-03-01T10:00:01Z"), item("tie-discussion", "2026-03-01T10:00:00Z"),
  };
  sort_material_summaries(items);
  std::vector<std::string> ids;
  for (const MaterialSummary& s : items) ids.push_back(s.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"new", "tie-material", "tie-discussion", "old", "empty1", "empty2"}));

  // Enough items with equal times that an unstable sort would reorder them.
  const char* times[] = {"", "2026-01-01T00:00:00Z", "2026-01-01T00:00:01Z"};
  std::vector<MaterialSummary> many;
  // (i * 7) % 3 equals i % 3, so the items run through the three times in turn: 0 gets the empty
  // time, 1 the first stamp, 2 the second, 3 the empty one again. Each time is shared by 20 items
  // whose ids rise with i.
  for (int i = 0; i < 60; ++i) many.push_back(item(std::to_string(i), times[(i * 7) % 3]));
  sort_material_summaries(many);
  // Comparing neighbours is enough, as both orders carry over from pair to pair. Ids are compared
  // as numbers because as text "10" would come before "9".
  for (size_t i = 1; i < many.size(); ++i) {
    const MaterialSummary& a = many[i - 1];
    const MaterialSummary& b = many[i];
    ASSERT_GE(a.updated_at, b.updated_at);
    if (a.updated_at == b.updated_at) {
      EXPECT_LT(std::stoi(a.id), std::stoi(b.id)) << a.updated_at;
    }
  }
  EXPECT_EQ(many.back().updated_at, "");

  // A discussion item's own members, and the array form.
  MaterialSummary d{.id = "d",
                    .kind = "discussion",
                    .anchor = "N",
                    .anchor_title = "T",
                    .updated_at = "u",
                    .title = "t",
                    .detail = "s",
                    .mode = "chat",
                    .live = false,
                    .turns = 3};
  // live was set to false and is written as false, unlike note or url, which were never set and
  // are written as null.
  EXPECT_EQ(material_summaries_json(std::vector<MaterialSummary>{d}),
            R"([{"id":"d","kind":"discussion","anchor":"N","anchorTitle":"T","updatedAt":"u","note":null,)"
            R"("title":"t","detail":"s","url":null,"mode":"chat","live":false,"turns":3,"mime":null,"bytes":null,)"
            R"("blobPath":null}])");
  EXPECT_EQ(material_summaries_json({}), "[]");
}

}  // namespace
}  // namespace scrivlane::materials
