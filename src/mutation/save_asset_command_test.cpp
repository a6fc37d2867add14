/*
 * Runs the save-asset command end to end through a MutationWorld, with real files in the test
 * document's folder. Two id sources start from the same seed: one is installed for the save, the
 * other stays in the fixture, so next_id() foretells the name a save will pick as long as both
 * have been drawn equally often. save() sends a request that passes the caller guards; requests
 * those guards should refuse are built by hand. ScopedFaultPlan records file calls or disturbs
 * one, and names_in() then shows what was left behind.
 */
#include "mutation/save_asset_command.h"

#include <filesystem>
#include <stdexcept>

#include <gtest/gtest.h>

#include "base/id_source.h"
#include "materials/material_ids.h"
#include "mutation/testing/mutation_world.h"
#include "platform/fault_plan.h"
#include "store/issued_document_registry.h"

namespace scrivlane::mutation {
namespace {

namespace fs = std::filesystem;
using platform::FileOp;
using testing::CapturedAnswer;
using testing::json;

json failure(std::string_view code, std::string_view detail = {}) {
  json out = {{"code", code}};
  if (!detail.empty()) out["detail"] = detail;
  return out;
}

// The error_code form of the iterator makes a missing folder an empty list instead of an
// exception, so an empty result does not prove that the folder exists. Sorting is needed because
// directory order is unspecified.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) out.push_back(entry.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

constexpr std::string_view kOnePixel =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

class SaveAssetTest : public ::testing::Test {
 protected:
  // Installing the seeded source hands back the one in use, which the destructor puts back so
  // later tests are not left with this sequence.
  SaveAssetTest() : previous_ids_(materials::set_material_ids_for_testing(base::sequential_ids(1767225600000))) {
    store::IssuedDocumentRegistry::global().issue(w.world.source());
  }
  ~SaveAssetTest() override { materials::set_material_ids_for_testing(std::move(previous_ids_)); }

  json document_caller(const std::string& document) const {
    return w.world.caller({{"kind", "document-explicit"}, {"document", document}});
  }
  // The same path goes into the caller's scope and the payload, because a mismatch between them is
  // refused as invalid-resource.
  CapturedAnswer save(std::string_view bytes, std::string_view mime = "image/png") {
    const std::string& book = w.world.source();
    return w.world.call(kSaveAssetCommand, document_caller(book),
                        {{"document", book}, {"mime", mime}, {"bytes", bytes}});
  }
  fs::path folder() const { return fs::path(w.world.source()).parent_path(); }
  fs::path assets() const { return folder() / "Book.assets"; }
  std::string next_id() { return ids_(); }

  testing::MutationWorld w;
  base::IdSource previous_ids_;
  base::IdSource ids_ = base::sequential_ids(1767225600000);
};

TEST_F(SaveAssetTest, SavesEachPasteAsANewFileAndAnswersItsLink) {
  const std::string first = next_id(), second = next_id();
  CapturedAnswer saved = save(kOnePixel);
  ASSERT_TRUE(saved.ok) << saved.value;
  EXPECT_EQ(saved.value, (json{{"path", "Book.assets/" + first + ".png"}, {"bytes", 70}}));
  const std::string png = testing::read_file(assets() / (first + ".png"));
  EXPECT_EQ(png.size(), 70u);
  EXPECT_TRUE(png.starts_with("\x89PNG"));
  // The bytes are the same as before, so the .jpg ending can only come from the declared type, and
  // the new id keeps the first file from being overwritten.
  CapturedAnswer again = save(kOnePixel, "image/jpeg");
  EXPECT_EQ(again.value["path"], "Book.assets/" + second + ".jpg");
  EXPECT_EQ(names_in(assets()), (std::vector<std::string>{first + ".png", second + ".jpg"}));
}

TEST_F(SaveAssetTest, RefusalsOfTheTypeTheBytesAndTheCallerChangeNothing) {
  const std::string& book = w.world.source();
  const std::string other = (folder() / "Other.md").string();
  // In the unissued row scope and payload agree, so only the missing issue is left to refuse; the
  // three rows after it name the issued book with a caller that does not cover it. QQ-_ is a whole
  // base64 group of four characters, so its refusal is about the alphabet and not the length.
  const struct {
    const char* what;
    json caller;
    json payload;
    json answer;
  } cases[] = {
      {"upper-case type",
       document_caller(book),
       {{"document", book}, {"mime", "image/JPEG"}, {"bytes", kOnePixel}},
       failure("invalid-target", "image/JPEG is not an image the body can render")},
      {"svg",
       document_caller(book),
       {{"document", book}, {"mime", "image/svg+xml"}, {"bytes", kOnePixel}},
       failure("invalid-target", "image/svg+xml is not an image the body can render")},
      {"bmp",
       document_caller(book),
       {{"document", book}, {"mime", "image/bmp"}, {"bytes", kOnePixel}},
       failure("invalid-target", "image/bmp is not an image the body can render")},
      {"no bytes",
       document_caller(book),
       {{"document", book}, {"mime", "image/png"}, {"bytes", ""}},
       failure("invalid-target", "an image with no bytes is not an image")},
      {"url-safe",
       document_caller(book),
       {{"document", book}, {"mime", "image/png"}, {"bytes", "QQ-_"}},
       failure("invalid-target", "image bytes are not base64: unexpected character")},
      {"unissued",
       document_caller(other),
       {{"document", other}, {"mime", "image/png"}, {"bytes", kOnePixel}},
       failure("stale-document", "document reference was not issued by this backend")},
      {"scope of another document",
       document_caller(other),
       {{"document", book}, {"mime", "image/png"}, {"bytes", kOnePixel}},
       failure("invalid-resource")},
      {"current-document scope",
       w.world.session_caller(),
       {{"document", book}, {"mime", "image/png"}, {"bytes", kOnePixel}},
       failure("invalid-resource")},
      {"pure caller",
       json{{"kind", "pure"}},
       {{"document", book}, {"mime", "image/png"}, {"bytes", kOnePixel}},
       failure("stale-client")},
  };
  for (const auto& c : cases) {
    CapturedAnswer answer = w.world.call(kSaveAssetCommand, c.caller, c.payload);
    EXPECT_FALSE(answer.ok) << c.what;
    EXPECT_EQ(answer.value, c.answer) << c.what;
  }
  EXPECT_FALSE(fs::exists(assets()));
  // A payload that does not read is the shell's answer, before any guard.
  CapturedAnswer extra = w.world.call(kSaveAssetCommand, json{{"kind", "pure"}},
                                      {{"document", book}, {"mime", "image/png"}, {"bytes", kOnePixel}, {"x", 1}});
  EXPECT_TRUE(extra.value.is_string()) << extra.value;
}

TEST_F(SaveAssetTest, TheLargestImageIsSavedWhole) {
  // 27962028 characters are 6990507 groups of four, or 20971521 bytes; the one '=' takes a byte
  // off, which gives exactly the 20971520 limit. Putting 'A' back in its place at the end of the
  // test makes the image one byte too long.
  std::string text(27962028, 'A');
  text.back() = '=';
  CapturedAnswer saved = save(text);
  ASSERT_TRUE(saved.ok) << saved.value;
  EXPECT_EQ(saved.value["bytes"], 20971520);
  EXPECT_EQ(fs::file_size(folder() / saved.value["path"].get<std::string>()), 20971520u);
  text.back() = 'A';
  EXPECT_EQ(save(text).value, failure("invalid-target", "image is 20971521 bytes, above the 20971520 byte limit"));
}

TEST_F(SaveAssetTest, AnAssetsFolderLinkedOutsideIsRefusedAndOneInsideAccepted) {
  platform::testing::TempDir outside;
  fs::create_directory_symlink(outside.path(), assets());
  EXPECT_EQ(save(kOnePixel).value, failure("invalid-target", "Book.assets resolves outside the document's directory"));
  EXPECT_EQ(outside.names(), std::vector<std::string>{});
  // Removes the link itself and not the folder it points to, freeing the name for the second link.
  fs::remove(assets());
  fs::create_directories(folder() / "images" / "pasted");
  fs::create_directory_symlink(folder() / "images" / "pasted", assets());
  CapturedAnswer saved = save(kOnePixel);
  ASSERT_TRUE(saved.ok) << saved.value;
  EXPECT_EQ(names_in(folder() / "images" / "pasted").size(), 1u);
}

TEST_F(SaveAssetTest, TheImageAndItsNameAreDurableAndAFailedStepLeavesNothing) {
  {
    platform::ScopedFaultPlan seen;
    ASSERT_TRUE(save(kOnePixel).ok);
    std::vector<std::string> steps;
    for (const platform::FileCall& call : seen.log()) {
      if (call.path.find("Book.assets") == std::string::npos) continue;
      // Path checks and folder creation are dropped, since the order that matters for durability
      // is write, fsync, close, rename and then the folder's own fsync.
      if (call.op == FileOp::Stat || call.op == FileOp::Mkdir || call.op == FileOp::RealPath) continue;
      steps.push_back(std::string(platform::file_op_name(call.op)) + " " + fs::path(call.path).filename().string());
    }
    // Drawn after the save, yet it is the same id, because the fixture's source has now been asked
    // just as often as the installed one.
    const std::string image = next_id() + ".png";
    // A rename is logged twice, under its old and its new name.
    EXPECT_EQ(steps, (std::vector<std::string>{"open ." + image + ".tmp", "write ." + image + ".tmp",
                                               "fsync ." + image + ".tmp", "close ." + image + ".tmp",
                                               "rename ." + image + ".tmp", "rename " + image,
                                               // the folder flush: its seam, then its open
                                               "fsync-dir Book.assets", "open Book.assets"}));
  }
  // The image from the block above stays, so the comparison also catches a failed save that
  // removes an earlier file.
  const std::vector<std::string> before = names_in(assets());
  const struct {
    FileOp op;
    std::string path_part;
  } steps[] = {{FileOp::Write, ".tmp"},
               {FileOp::Fsync, ".tmp"},
               {FileOp::Close, ".tmp"},
               {FileOp::Rename, ".tmp"},
               {FileOp::FsyncDir, "Book.assets"}};
  // A fresh plan per round keeps one fault from carrying over. FsyncDir fails after the rename,
  // when the image already has its final name, so an unchanged listing there means the save took
  // the finished file away again.
  for (const auto& s : steps) {
    platform::ScopedFaultPlan faults;
    faults.fail(s.op, s.path_part, EIO);
    EXPECT_EQ(save(kOnePixel).value, failure("write-failed", "cannot write asset: Input/output error (os error 5)"))
        << platform::file_op_name(s.op);
    EXPECT_EQ(names_in(assets()), before) << platform::file_op_name(s.op);
  }
  platform::ScopedFaultPlan faults;
  faults.fail(FileOp::Mkdir, "Book.assets", EACCES);
  // The folder has to go first, so that the save must create it and meets the Mkdir fault.
  fs::remove_all(assets());
  EXPECT_EQ(save(kOnePixel).value,
            failure("write-failed", "cannot create assets dir: Permission denied (os error 13)"));
}

TEST_F(SaveAssetTest, APanickingBodyIsAnsweredAndTheCommandRunsAsync) {
  platform::ScopedFaultPlan faults;
  // error = 0 injects no I/O error; the exception from on_fire is what breaks off the write, with
  // the temporary file already open.
  faults.add({.op = FileOp::Write, .path_part = ".tmp", .error = 0, .on_fire = [] {
                throw std::runtime_error("pipe burst");
              }});
  EXPECT_EQ(save(kOnePixel).value, failure("internal-panic", "v2_document_mutation_save_asset: pipe burst"));
  EXPECT_EQ(names_in(assets()), std::vector<std::string>{});
  const ipc::CommandTable::Entry* entry = w.world.table.find(kSaveAssetCommand);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->runs, ipc::CommandRuns::Async);
}

}  // namespace
}  // namespace scrivlane::mutation
