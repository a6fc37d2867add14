#include "config/embedded_frontend_table.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include <gtest/gtest.h>

namespace scrivlane::config {

// Embedded by the build from the start page and from a generated frontend of the shipped shape.
platform::EmbeddedFrontend start_page_frontend();
platform::EmbeddedFrontend shipped_shape_frontend();

namespace {

namespace fs = std::filesystem;

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string_view expected_mime(const fs::path& path) {
  static const std::map<std::string, std::string_view> kTypes = {
      {".html", "text/html"}, {".js", "text/javascript"}, {".css", "text/css"}, {".svg", "image/svg+xml"}};
  return kTypes.at(path.extension().string());
}

// Every file of `folder` is in `frontend` under its path, decompresses to its bytes and carries its
// MIME type, and the table holds nothing else. Answers the largest compressed size.
size_t expect_embeds(const platform::EmbeddedFrontend& frontend, const fs::path& folder) {
  size_t files = 0;
  size_t largest = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    const std::string path = "/" + fs::relative(entry.path(), folder).generic_string();
    const platform::EmbeddedFile* file = frontend.find(path);
    if (file == nullptr) {
      ADD_FAILURE() << "not embedded: " << path;
      continue;
    }
    EXPECT_EQ(file->mime_type, expected_mime(entry.path())) << path;
    auto bytes = platform::decompress_embedded(file->brotli);
    EXPECT_TRUE(bytes.has_value() && *bytes == read_bytes(entry.path())) << path;
    largest = std::max(largest, file->brotli.size());
  }
  EXPECT_EQ(frontend.files().size(), files);
  return largest;
}

TEST(EmbeddedFrontendTable, TheStartPageSaysHello) {
  const platform::EmbeddedFrontend frontend = start_page_frontend();
  expect_embeds(frontend, SCRIVLANE_START_PAGE_DIR);
  ASSERT_NE(frontend.find("/"), nullptr);
  auto index = platform::decompress_embedded(frontend.find("/")->brotli);
  ASSERT_TRUE(index.has_value());
  EXPECT_NE(index->find("Hello"), std::string::npos);
  // The application's table is built the same way; by default it is the start page.
  EXPECT_NE(app_frontend().find("/index.html"), nullptr);
}

TEST(EmbeddedFrontendTable, AFrontendOfTheShippedShapeReadsBackWhole) {
  const platform::EmbeddedFrontend frontend = shipped_shape_frontend();
  ASSERT_EQ(frontend.files().size(), 185u);
  size_t scripts = 0;
  size_t sheets = 0;
  size_t images = 0;
  for (const auto& [path, file] : frontend.files()) {
    if (path == "/index.html") continue;
    EXPECT_TRUE(path.starts_with("/assets/")) << path;
    scripts += file.mime_type == "text/javascript";
    sheets += file.mime_type == "text/css";
    images += file.mime_type == "image/svg+xml";
  }
  EXPECT_EQ(scripts, 181u);
  EXPECT_EQ(sheets, 2u);
  EXPECT_EQ(images, 1u);
  const size_t largest = expect_embeds(frontend, SCRIVLANE_TEST_FRONTEND_DIR);
  EXPECT_GT(largest, 5'500'000u);
  EXPECT_LT(largest, 6'500'000u);
}

}  // namespace
}  // namespace scrivlane::config
