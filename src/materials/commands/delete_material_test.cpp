/*
 * Plants records as raw JSON, deletes them through the command and looks at what is left on disk
 * and in the journal. Besides the plain case, the tests cover a stored file that is missing, one
 * that lies deeper, blob paths that lead out of "blobs", and a removal that fails. Much of the
 * setup is files that must survive.
 */
#include "materials/commands/delete_material.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "materials/commands/testing/material_world.h"
#include "platform/fault_plan.h"

namespace scrivlane::materials::commands {
namespace {

namespace fs = std::filesystem;
using testing::json;
using testing::MaterialWorld;

// The smallest record these tests need, without title or timestamps. Doubled braces are literal
// ones to `fmt::format`. The blob is quoted and escaped by `dump`, but the id goes in as it is and
// must need no escaping.
std::string file_record(std::string_view id, std::string_view blob) {
  return fmt::format(R"({{"id":"{}","anchor":"01HZZZZZZZZZZZZZZZZZZZZZ0B","kind":"file","blob":{}}})", id,
                     json(blob).dump());
}

TEST(DeleteMaterial, RemovesTheRecordAndItsStoredFile) {
  MaterialWorld w;
  w.plant("f1", file_record("f1", "blobs/f1.pdf"));
  testing::write_text(w.materials() / "blobs" / "f1.pdf", "pdf");
  // A neighbour that must stay, to show that only the file named by the record is removed.
  testing::write_text(w.materials() / "blobs" / "other.pdf", "keep");
  testing::CapturedAnswer answer = w.remove("f1");
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.value, nullptr);
  // The listing includes folders: "blobs" remains although the record beside it is gone.
  EXPECT_EQ(w.material_names(), std::vector<std::string>{"blobs"});
  EXPECT_FALSE(fs::exists(w.materials() / "blobs" / "f1.pdf"));
  EXPECT_TRUE(fs::exists(w.materials() / "blobs" / "other.pdf"));
  EXPECT_EQ(w.journal_lines(), std::vector<std::string>{R"({"ev":"material-delete","kind":"file","material":"f1",)"
                                                        R"("node":"01HZZZZZZZZZZZZZZZZZZZZZ0B","ts":1798437600000})"});
  // The second removal stops at reading the record, before the journal append, so the count below
  // is still one.
  EXPECT_EQ(w.remove("f1").value, (json{{"code", "invalid-target"},
                                        {"detail", "cannot read material: No such file or directory (os error 2)"}}));
  EXPECT_EQ(w.journal_lines().size(), 1u);
}

TEST(DeleteMaterial, AStoredFileAlreadyGoneIsNoFailureAndOneDeeperInBlobsIsRemoved) {
  MaterialWorld w;
  w.plant("f1", file_record("f1", "blobs/f1.pdf"));
  // No stored file was written for this record, so the blob removal finds nothing and the answer
  // is still a success.
  EXPECT_TRUE(w.remove("f1").ok);
  EXPECT_TRUE(w.material_names().empty());
  // The doubled slash and the "." add nothing to the path, which leads to "blobs/sub/f2.pdf".
  w.plant("f2", file_record("f2", "blobs//sub/./f2.pdf"));
  testing::write_text(w.materials() / "blobs" / "sub" / "f2.pdf", "pdf");
  EXPECT_TRUE(w.remove("f2").ok);
  EXPECT_FALSE(fs::exists(w.materials() / "blobs" / "sub" / "f2.pdf"));
}

TEST(DeleteMaterial, ABlobOutsideBlobsOrReachedThroughALinkStays) {
  const struct {
    const char* what;
    std::string blob;
    bool link_blobs;  // "blobs" is a link to the outside folder
  } cases[] = {
      {"an absolute path", "", false},  // the outside file's own path
      {"a path up and out", "../x", false},
      {"up from inside blobs", "blobs/../../x", false},
      {"a linked blobs folder", "blobs/x", true},
      {"a linked folder inside blobs", "blobs/in/x", false},
  };
  for (const auto& c : cases) {
    MaterialWorld w;
    const fs::path outside = fs::path(w.world.dir.path()) / "outside";
    testing::write_text(outside / "x", "outside");
    // The second bait: seen from the materials folder, both "../x" and "blobs/../../x" lead to
    // this file, while the absolute path and the links lead to the one in `outside`.
    testing::write_text(w.sidecar() / "x", "beside");
    w.plant("f1", file_record("f1", c.blob.empty() ? (outside / "x").string() : c.blob));
    if (c.link_blobs) fs::create_directory_symlink(outside, w.materials() / "blobs");
    // Here "blobs" is a real folder and the link sits one level below it, so checking "blobs"
    // alone would not be enough.
    if (c.blob == "blobs/in/x") {
      fs::create_directories(w.materials() / "blobs");
      fs::create_directory_symlink(outside, w.materials() / "blobs" / "in");
    }
    // Leaving the blob alone does not fail the command: the record is still deleted and the answer
    // is a success.
    EXPECT_TRUE(w.remove("f1").ok) << c.what;
    EXPECT_FALSE(fs::exists(w.record_path("f1"))) << c.what;
    EXPECT_EQ(testing::read_text(outside / "x"), "outside") << c.what;
    EXPECT_EQ(testing::read_text(w.sidecar() / "x"), "beside") << c.what;
  }
}

TEST(DeleteMaterial, AFailedRemovalChangesNothing) {
  MaterialWorld w;
  const std::string record = file_record("f1", "blobs/f1.pdf");
  w.plant("f1", record);
  testing::write_text(w.materials() / "blobs" / "f1.pdf", "pdf");
  {
    platform::ScopedFaultPlan faults;
    // Only the unlink of the record file fails. That the stored file also survives shows that its
    // removal was not reached.
    faults.fail(platform::FileOp::Unlink, "f1.json");
    EXPECT_EQ(w.remove("f1").value,
              (json{{"code", "write-failed"}, {"detail", "cannot delete material: Input/output error (os error 5)"}}));
  }
  EXPECT_EQ(testing::read_text(w.record_path("f1")), record);
  EXPECT_TRUE(fs::exists(w.materials() / "blobs" / "f1.pdf"));
  EXPECT_TRUE(w.journal_lines().empty());
  // A materials folder that is a link is not followed by a removal either.
  const fs::path real = w.sidecar() / "real";
  // The record can still be read through the link, so the refusal comes from the removal step: the
  // text says "cannot delete", not "cannot read".
  fs::rename(w.materials(), real);
  fs::create_directory_symlink(real, w.materials());
  EXPECT_EQ(w.remove("f1").value,
            (json{{"code", "write-failed"}, {"detail", "cannot delete material: Not a directory (os error 20)"}}));
  EXPECT_TRUE(fs::exists(real / "f1.json"));
}

}  // namespace
}  // namespace scrivlane::materials::commands
