/*
 * Pins the two naming helpers behind pasted images with tables of inputs and expected results; the
 * test opens no document.
 */
#include "materials/asset_save.h"

#include <gtest/gtest.h>

namespace scrivlane::materials {
namespace {

TEST(AssetNames, MediaTypesAndFolderNames) {
  // An empty optional marks a refused type. Case and spaces count, so "image/JPEG" and "
  // image/png" give none.
  const struct {
    std::string_view mime;
    std::optional<std::string_view> extension;
  } types[] = {{"image/png", "png"}, {"image/jpeg", "jpg"}, {"image/gif", "gif"}, {"image/webp", "webp"},
               {"image/JPEG", {}},   {"image/svg+xml", {}}, {"image/bmp", {}},    {"", {}},
               {" image/png", {}}};
  for (const auto& t : types) EXPECT_EQ(asset_extension(t.mime), t.extension) << t.mime;

  // At most one suffix comes off: "a.md.md" keeps its first ".md". "markdown" has no dot and stays
  // whole, while ".md" leaves an empty stem and becomes just ".assets".
  const struct {
    std::string_view document;
    std::string_view folder;
  } folders[] = {{"Novel.md", "Novel.assets"},
                 {"Chapter.MARKDOWN", "Chapter.assets"},
                 {"Book.Markdown", "Book.assets"},
                 {"notes.txt", "notes.txt.assets"},
                 {".md", ".assets"},
                 {"a.md.md", "a.md.assets"},
                 {"plain", "plain.assets"},
                 {"x.Md", "x.assets"},
                 {"markdown", "markdown.assets"},
                 {"书稿.md", "书稿.assets"}};
  for (const auto& f : folders) EXPECT_EQ(assets_folder_name(f.document), f.folder) << f.document;
}

}  // namespace
}  // namespace scrivlane::materials
