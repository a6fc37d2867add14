/*
 * Runs import_mime_type over a table of extensions and compares each answer with the expected MIME
 * type. The rows mix upper and lower case, and the last four expect the fallback
 * "application/octet-stream".
 */
#include "materials/material_import.h"

#include <gtest/gtest.h>

namespace scrivlane::materials {
namespace {

TEST(ImportMime, ByExtensionIgnoringAsciiCase) {
  const struct {
    // An absent extension and an empty one are separate inputs with the same answer. "pdf " shows
    // that a trailing space is not trimmed before matching.
    std::optional<std::string_view> extension;
    std::string_view mime;
  } cases[] = {
      {"PDF", "application/pdf"},
      {"markdown", "text/plain"},
      {"md", "text/plain"},
      {"TXT", "text/plain"},
      {"mp4", "audio/mp4"},
      {"m4a", "audio/mp4"},
      {"aif", "audio/aiff"},
      {"AIFF", "audio/aiff"},
      {"png", "image/png"},
      {"Jpeg", "image/jpeg"},
      {"jpg", "image/jpeg"},
      {"gif", "image/gif"},
      {"svg", "image/svg+xml"},
      {"webp", "image/webp"},
      {"heic", "image/heic"},
      {"mp3", "audio/mpeg"},
      {"wav", "audio/wav"},
      {"caf", "audio/x-caf"},
      {"zip", "application/octet-stream"},
      {"", "application/octet-stream"},
      {{}, "application/octet-stream"},
      {"pdf ", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(import_mime_type(c.extension), c.mime) << c.extension.value_or("(none)");
}

}  // namespace
}  // namespace scrivlane::materials
