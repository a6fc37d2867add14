// Materials and pasted images through the binary: after the hello and an open transition, a file
// imported beside the document and a PNG pasted into it; with no document open the material
// commands answer "stale-session".

#include <filesystem>
#include <fstream>
#include <iterator>

#include "e2e_app.h"

namespace scrivlane::e2e {
namespace {

// Each test builds its own temporary home, starts the binary with HOME and XDG_DATA_HOME inside
// it, takes a client run from connect() and matches each request to the response with the same id.
// The first test puts the session number from open() into both the caller and the payload of the
// import, then switches to a caller that names the document by path for the pasted image. Both
// answers name a stored file, which is read back and compared with what was sent. The second test
// never opens a document, so its session number refers to nothing.
std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Must equal the id in the marker of the "One" heading written below; that match is what makes the
// import answer with anchorTitle "One".
constexpr std::string_view kAnchor = "01HZZZZZZZZZZZZZZZZZZZZZ0B";

TEST(MaterialsAssetsE2e, ImportAFileAndSaveAPng) {
  TempFolder home("scrivlane-materials-e2e");
  const std::string book = home.path() + "/Book.md";
  // The stream is a temporary, so the file is flushed and closed at the semicolon, before the
  // binary starts.
  std::ofstream(book) << "# Book <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0A -->\nIntro.\n"
                         "## One <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0B -->\nFirst body.\n";
  App app({"HOME=" + home.path(), "XDG_DATA_HOME=" + home.path() + "/data"});
  const std::string run = app.connect();
  const json opened = app.open(book);
  // Stops with the whole answer printed, because converting a null to the session number below
  // would throw.
  ASSERT_TRUE(opened["current"].is_number_unsigned()) << opened.dump();
  const uint64_t session = opened["current"];
  const json session_caller = {
      {"kind", "ui"}, {"clientRun", run}, {"resource", {{"kind", "document-current"}, {"session", session}}}};

  // Import a file.
  const std::string scan = home.path() + "/Scan.PDF";
  // 16 bytes: 8 for "%PDF-1.7", a space, and 7 for "scanned". The upper-case extension is
  // deliberate test input: the type is still recognised as PDF, while the stored name keeps
  // ".PDF".
  std::ofstream(scan, std::ios::binary) << "%PDF-1.7 scanned";
  app.send(invoke(3, "v2_material_import_file",
                  envelope(session_caller, {{"session", session}, {"path", scan}, {"anchor", kAnchor}})));
  const json imported = app.response(3);
  ASSERT_EQ(imported["ok"], true) << imported.dump();
  EXPECT_EQ(imported["value"]["kind"], "file");
  EXPECT_EQ(imported["value"]["title"], "Scan.PDF");
  EXPECT_EQ(imported["value"]["mime"], "application/pdf");
  EXPECT_EQ(imported["value"]["bytes"], 16);
  EXPECT_EQ(imported["value"]["anchorTitle"], "One");
  const std::string blob_path = imported["value"]["blobPath"];
  EXPECT_EQ(blob_path, home.path() + "/Book.rv/materials/blobs/" + imported["value"]["id"].get<std::string>() + ".PDF");
  EXPECT_EQ(read_bytes(blob_path), "%PDF-1.7 scanned");

  // Save a PNG: a one-pixel image, its bytes in the file the answer names.
  const std::string png_base64 =
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
  const json document_caller = {
      {"kind", "ui"}, {"clientRun", run}, {"resource", {{"kind", "document-explicit"}, {"document", book}}}};
  app.send(invoke(4, "v2_document_mutation_save_asset",
                  envelope(document_caller, {{"document", book}, {"mime", "image/png"}, {"bytes", png_base64}})));
  const json saved = app.response(4);
  ASSERT_EQ(saved["ok"], true) << saved.dump();
  const std::string link = saved["value"]["path"];
  // The text has 96 base64 characters ending in two pads, so 96 / 4 * 3 - 2 = 70 bytes.
  EXPECT_EQ(saved["value"]["bytes"], 70);
  // The link is relative to the document's folder, which is why home.path() is put in front of it
  // to read the file.
  ASSERT_TRUE(link.starts_with("Book.assets/") && link.ends_with(".png")) << link;
  const std::string png = read_bytes(home.path() + "/" + link);
  EXPECT_EQ(png.size(), 70u);
  // The eight-byte PNG signature holds no zero byte, so a plain string literal can carry all of
  // it.
  EXPECT_TRUE(png.starts_with("\x89PNG\r\n\x1a\n"));
  app.quit();
}

TEST(MaterialsAssetsE2e, WithNoDocumentOpenTheImportIsAStaleSession) {
  TempFolder home("scrivlane-materials-e2e");
  App app({"HOME=" + home.path(), "XDG_DATA_HOME=" + home.path() + "/data"});
  const std::string run = app.connect();
  const json caller = {
      {"kind", "ui"}, {"clientRun", run}, {"resource", {{"kind", "document-current"}, {"session", 1}}}};
  // The path is a folder rather than a file, yet the answer is about the session and not about the
  // path.
  app.send(invoke(3, "v2_material_import_file",
                  envelope(caller, {{"session", 1}, {"path", home.path()}, {"anchor", kAnchor}})));
  const json answer = app.response(3);
  EXPECT_EQ(answer["ok"], false);
  // The inner parentheses keep the macro from splitting its arguments at the commas inside the
  // braces. The whole error object is compared, so an added detail would fail the test.
  EXPECT_EQ(answer["error"], (json{{"code", "stale-session"}}));
  app.quit();
}

}  // namespace
}  // namespace scrivlane::e2e
