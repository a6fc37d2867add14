/*
 * Exercises loading at two levels: load_document on plain text with paths that need not exist, and
 * the file readers on real files in a temporary folder. The file tests check what a load leaves
 * behind in the record, on disk and in the observation registry. A fault plan makes one save fail
 * to show the difference between a repair that was written and one still pending.
 */
#include "store/document_loading.h"

#include <filesystem>
#include <fstream>
#include <variant>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/sha256.h"
#include "files/observation_registry.h"
#include "platform/fault_plan.h"
#include "store/testing/store_fixture.h"

namespace scrivlane::store {
namespace {

using platform::FileOp;
using ::testing::HasSubstr;
using testing::read_text;
using testing::sample_document_text;
using testing::TempDir;

class DocumentLoadingTest : public ::testing::Test {
 protected:
  // The folder is resolved first, because a temporary directory may itself lie behind a symlink
  // and the tests pass one string as both source and canonical path.
  void SetUp() override { dir_path_ = std::filesystem::canonical(dir_.path()).string(); }
  std::string write(const std::string& name, std::string_view bytes) {
    const std::string path = dir_path_ + "/" + name;
    // The temporary stream is closed at the end of the statement, so the file is complete before a
    // test loads it. Binary mode keeps the bytes exact.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  TempDir dir_;
  std::string dir_path_;
};

TEST_F(DocumentLoadingTest, LoadLeavesRepairsToTheCaller) {
  // An unmarked heading and an inbox without its role: the parse notes the rewrite, nothing is
  // adopted, and the record is a fresh clean load titled after the source path.
  const std::string text = "# Book\n## 收集箱 <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0D aside -->\n";
  OpenDocument first = *load_document("/links/Shown.md", "/real/Book.md", text, base::sequential_ids());
  OpenDocument second = *load_document("/links/Shown.md", "/real/Book.md", text, base::sequential_ids());
  EXPECT_EQ(first.source_path, "/links/Shown.md");
  EXPECT_EQ(first.canonical_path, "/real/Book.md");
  EXPECT_EQ(first.root_title, "Shown");
  // Loading the same text and paths twice still makes two records with sessions of their own.
  EXPECT_EQ(second.session, first.session + 1);
  EXPECT_EQ(first.revision, 1u);
  EXPECT_FALSE(first.dirty || first.needs_save || first.conflict_held);
  // The "# Book" heading has no marker, so the parse had to give it an id.
  EXPECT_TRUE(first.model.rewritten);
  // The inbox heading has a marker, so it is found under its own id. Its role stays unset because
  // load_document does not call the adoption step.
  EXPECT_EQ(first.model.node("01HZZZZZZZZZZZZZZZZZZZZZ0D")->role, std::nullopt);
}

TEST_F(DocumentLoadingTest, RepairedRolesAreSavedWhenPossibleAndElseLeftNeedingASave) {
  // Both headings carry markers here, so no ids are missing and the load takes the branch where a
  // failed save is tolerated.
  const std::string text =
      "# Book <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0A -->\n## 收集箱 <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0D aside -->\n";
  const std::string other = write("Roles.md", text);
  {
    platform::ScopedFaultPlan plan;
    // With the rename failing, the new text cannot replace the old, so the load succeeds, the file
    // keeps its text and the record still needs a save.
    plan.fail(FileOp::Rename, "Roles.md.", EIO);
    auto loaded = read_document_file(other, other);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
    EXPECT_TRUE(loaded->needs_save);
    EXPECT_EQ(read_text(other), text);
  }
  // The fault plan has ended and the file is still unrepaired, so this load makes the same repair
  // again and can now write it.
  auto loaded = read_document_file(other, other);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_FALSE(loaded->needs_save);
  EXPECT_THAT(read_text(other), HasSubstr("role=inbox"));
}

TEST_F(DocumentLoadingTest, TheTextReadIsThisProcesssOwnVersion) {
  const std::string path = write("Book.md", sample_document_text());
  auto loaded = read_document_file(path, path);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
  EXPECT_FALSE(loaded->dirty || loaded->needs_save);
  // Asks the registry about the file the way a disk check would. Without the witness recorded by
  // the load, the text would not be known as this process's own.
  auto seen = files::observe_external_version(path);
  ASSERT_TRUE(seen.has_value());
  EXPECT_TRUE(std::holds_alternative<files::OwnVersion>(*seen));
}

// The source path /shown/Bad.md appears only in messages; each case reads its own canonical path,
// which shows that the two are not mixed up.
TEST_F(DocumentLoadingTest, ReadFailuresNameTheSourcePath) {
  const std::string good = write("Good.md", sample_document_text());
  const std::string bad = write("Bad.md", "# Bad \xff\n");
  const std::string missing = dir_path_ + "/missing.md";
  const std::string not_utf8 = "cannot read /shown/Bad.md: stream did not contain valid UTF-8";
  struct Case {
    const char* name;
    std::string path;
    std::optional<std::string> digest;  // none: read_document_file
    std::string error;                  // empty: loads
  } cases[] = {
      {"missing", missing, std::nullopt, "cannot read /shown/Bad.md: No such file or directory (os error 2)"},
      {"not UTF-8", bad, std::nullopt, not_utf8},
      {"reload, digest of the bytes", bad, base::sha256_text("# Bad \xff\n"), not_utf8},
      {"reload, other digest before decoding", bad, base::sha256_text("other"), "rv:external-change"},
      {"reload, other digest", good, base::sha256_text("other"), "rv:external-change"},
      {"reload, missing", missing, base::sha256_text("other"),
       "cannot read /shown/Bad.md: No such file or directory (os error 2)"},
      {"reload", good, base::sha256_text(sample_document_text()), ""},
  };
  // The two reloads of the bad file differ only in the digest: the matching one gets as far as the
  // UTF-8 error, the other stops earlier with the external change.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A case without a digest goes through read_document_file, so both readers share one table.
    auto loaded = c.digest ? reload_from_disk_checked("/shown/Bad.md", c.path, *c.digest)
                           : read_document_file("/shown/Bad.md", c.path);
    if (c.error.empty()) {
      ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
      EXPECT_EQ(loaded->canonical_path, c.path);
    } else {
      ASSERT_FALSE(loaded.has_value());
      EXPECT_EQ(loaded.error().text(), c.error);
    }
  }
}

}  // namespace
}  // namespace scrivlane::store
