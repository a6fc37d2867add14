/*
 * Exercises the material store against real temporary folders: the path and id rules, reading and
 * rewriting one record, what a listing skips, the order of a large listing, and failed writes.
 * Files are planted directly through TempDir or system calls, so that the store meets input it
 * would not write itself. Error texts are compared too, since callers receive them as part of the
 * result.
 */
#include "materials/material_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "platform/durable_file.h"
#include "platform/fault_plan.h"
#include "platform/testing/temp_dir.h"

namespace scrivlane::materials {
namespace {

using platform::testing::read_text;
using platform::testing::TempDir;

TEST(MaterialStore, FoldersAndIds) {
  EXPECT_EQ(*materials_dir("/docs/Book.md"), "/docs/Book.rv/materials");
  EXPECT_EQ(materials_dir("/").error().text(), "document has no parent directory");
  for (const char* good : {"A-b_9", "x", "01J0000000000000000000000Z"}) EXPECT_TRUE(validate_material_id(good)) << good;
  // One case for each way to fail: empty, one byte over the limit, a dot, a slash, a letter
  // outside ASCII and a space. The rule looks at bytes, so "\xC3\xA9" fails at its first byte.
  for (std::string bad : {std::string(), std::string(65, 'a'), std::string("x.y"), std::string("x/y"),
                          std::string("\xC3\xA9"), std::string("a b")}) {
    auto r = validate_material_id(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().text(), "invalid material id");
  }
  // 64 is the longest length accepted, next to the refused 65 above.
  EXPECT_EQ(validate_material_id(std::string(64, 'a')).has_value(), true);
}

TEST(MaterialStore, ReadsWhatItMayAndWritesTheFileForm) {
  TempDir dir;
  // Missing plain texts read empty; a null note is no note; an unknown member is dropped on write;
  // bytes 0 stays.
  dir.write("m1.json", R"({"kind": "quote", "anchor": "A", "id": "m1", "note": null, "extra": {"x": [1]},
                          "text": "见\n\"q\"", "bytes": 0})");
  auto m = read_material_file(dir.path(), "m1");
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(m->anchor_title, "");
  EXPECT_FALSE(m->note.has_value());
  ASSERT_TRUE(write_material_file(dir.path(), *m));
  // Pins the exact bytes on disk: fixed member order whatever the input order, two-space indent,
  // absent optional members left out, non-ASCII text unescaped and no final line feed.
  EXPECT_EQ(read_text(dir / "m1.json"),
            "{\n  \"id\": \"m1\",\n  \"anchor\": \"A\",\n  \"anchor_title\": \"\",\n  \"kind\": \"quote\",\n"
            "  \"created_at\": \"\",\n  \"updated_at\": \"\",\n  \"text\": \"见\\n\\\"q\\\"\",\n  \"bytes\": 0\n}");
  EXPECT_EQ(*read_material_file(dir.path(), "m1"), *m);

  // Only the start of each message is compared, so the position or detail that follows it may
  // vary.
  struct Case {
    const char* file;
    const char* starts;
  } cases[] = {
      {R"({"id": "m2", "anchor": "A", "kind": "link", "title": "a", "title": "b"})",
       "bad material file: duplicate field `title` at line 1"},
      {R"({"id": "m2", "anchor": "A", "kind": "file", "bytes": -1})", "bad material file: invalid value: integer `-1`"},
      {R"({"id": "m2", "anchor": "A", "kind": "file", "bytes": 1.5})", "bad material file: invalid type: floating"},
      {R"({"id": "m2", "anchor": "A", "kind": "file", "bytes": 1e2})", "bad material file: invalid type: floating"},
      {R"({"id": "m2", "anchor": null, "kind": "file"})", "bad material file: invalid type: null"},
      {R"({"id": "m2", "kind": "file"})", "bad material file: missing field `anchor` at line 1"},
      {R"(["m2", "A", "", "quote"])", "bad material file: invalid type: sequence, expected struct MaterialFile"},
      {R"({"id": "m2", "anchor": "A", "kind": "quote"} {})", "bad material file: trailing characters"},
      {R"({"id": "b", "anchor": "A", "kind": "quote"})", "material id mismatch (file does not match its name)"},
      {"{\"id\": \"m2\", \"anchor\": \"\xFF\", \"kind\": \"quote\"}",
       "cannot read material: stream did not contain valid UTF-8"},
  };
  // Each case overwrites the same m2.json and reads it as "m2". The record with id "b" is well
  // formed, so it gets as far as the id comparison; the one with byte 0xFF is stopped before the
  // parser sees it.
  for (const Case& c : cases) {
    dir.write("m2.json", c.file);
    auto r = read_material_file(dir.path(), "m2");
    ASSERT_FALSE(r) << c.file;
    EXPECT_TRUE(r.error().text().starts_with(c.starts)) << r.error().text();
  }
  EXPECT_TRUE(read_material_file(dir.path(), "nope")
                  .error()
                  .text()
                  .starts_with("cannot read material: No such file or directory (os error 2)"));
  // The id rule answers before a path is formed, so the error is not a read failure.
  EXPECT_EQ(read_material_file(dir.path(), "../m1").error().text(), "invalid material id");
}

// The listing passes over everything but records named by their own id; a FIFO, a symbolic link
// or a folder at a record's path is never followed or waited on: the read refuses it at once.
TEST(MaterialStore, ListingAndReadsPassOverWhatIsNotAPlainRecord) {
  TempDir dir;
  auto record = [](const std::string& id) {
    return "{\"id\": \"" + id + "\", \"anchor\": \"A\", \"kind\": \"quote\"}";
  };
  dir.write("good.json", record("good"));
  // The id matches the stem, so only the exact, case-sensitive extension test keeps this one out.
  dir.write("upper.JSON", record("upper"));
  dir.write(".json", record(""));
  dir.write("good.json.tmp~", record("good"));
  // Parses well, but its id is not the file's stem.
  dir.write("other.json", record("someone"));
  dir.write("broken.json", "{");
  // The target of the link below carries the id "linked", so linked.json would pass every later
  // check if the open followed the link.
  dir.write("elsewhere.txt", record("linked"));
  ASSERT_EQ(::mkdir((dir / "blobs").c_str(), 0777), 0);
  // Unlike "blobs", this folder has the right extension, so it gets past the name filter and must
  // be refused by the read.
  ASSERT_EQ(::mkdir((dir / "dir.json").c_str(), 0777), 0);
  ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);
  ASSERT_EQ(::symlink((dir / "elsewhere.txt").c_str(), (dir / "linked.json").c_str()), 0);

  // Nothing opens the FIFO for writing, so a blocking open would hang the test here.
  auto listed = list_material_files(dir.path());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id, "good");
  // What the listing skips silently is an error when asked for by id.
  for (const char* id : {"fifo", "linked", "dir"}) {
    auto r = read_material_file(dir.path(), id);
    ASSERT_FALSE(r) << id;
    EXPECT_TRUE(r.error().text().starts_with("cannot read material: ")) << r.error().text();
  }
  EXPECT_TRUE(list_material_files(dir / "missing").empty());
}

TEST(MaterialStore, ALargeListingKeepsTheFoldersOrder) {
  TempDir dir;
  // Enough records to be read on several threads, a skipped entry among them now and then.
  for (int i = 0; i < 300; ++i) {
    const std::string id = "m" + std::to_string(i);
    // Every seventh record, from m3 to m297, is an unfinished object: 43 are skipped and 257
    // remain. 300 entries are well above the 64 at which the listing starts to use its pool.
    dir.write(id + ".json", i % 7 == 3 ? "{" : "{\"id\": \"" + id + "\", \"anchor\": \"A\", \"kind\": \"quote\"}");
  }
  std::vector<std::string> expected;
  // Folder order is up to the file system, so the expected order is taken from the same
  // list_folder call that the listing makes, not from the order of creation.
  const auto names = platform::list_folder(dir.path());
  ASSERT_TRUE(names);
  for (const std::string& name : *names) {
    // For "m17.json", stoi reads "17" and stops at the dot; 17 % 7 is 3, so it is left out.
    // Dropping the five characters of ".json" turns "m18.json" into "m18".
    const int i = std::stoi(name.substr(1));
    if (i % 7 != 3) expected.push_back(name.substr(0, name.size() - 5));
  }
  std::vector<std::string> listed;
  for (const MaterialFile& record : list_material_files(dir.path())) listed.push_back(record.id);
  EXPECT_EQ(listed, expected);
}

TEST(MaterialStore, FailedWritesKeepTheRecordAndLeaveNoStagingFile) {
  TempDir dir;
  MaterialFile m{.id = "m", .anchor = "A", .kind = "quote"};
  std::string folder = dir / "Book.rv/materials";
  ASSERT_TRUE(write_material_file(folder, m));  // creates the folder with its parents
  // The reference for both failed writes below, which try to change the anchor to "B".
  const std::string before = read_text(folder + "/m.json");

  MaterialFile changed = m;
  changed.anchor = "B";
  {
    platform::ScopedFaultPlan plan;
    // Rename is the last step that makes the new text visible, so failing it leaves a staging file
    // to clean up and the old record in place.
    plan.fail(platform::FileOp::Rename);
    auto r = write_material_file(folder, changed);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "cannot write material: Input/output error (os error 5)");
  }
  // A hard link planted at the staging path is refused, and the linked file is not written.
  std::string outside = dir.write("outside.txt", "keep");
  // Both names share one inode, so writing to the staging path would overwrite outside.txt. The
  // cleanup after the refusal removes only the planted name, which is why the text is still
  // "keep".
  ASSERT_EQ(::link(outside.c_str(), (folder + "/m.json.tmp~").c_str()), 0);
  auto r = write_material_file(folder, changed);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "cannot write material: file has more than one link");
  EXPECT_EQ(read_text(outside), "keep");
  EXPECT_EQ(read_text(folder + "/m.json"), before);
  // Checked after both failures: neither the store's own staging file nor the planted link
  // remains.
  EXPECT_EQ(::access((folder + "/m.json.tmp~").c_str(), F_OK), -1);

  dir.write("file", "");
  // "file" is a regular file, so no folder can be made below it and the write stops before any
  // staging file exists.
  auto blocked = write_material_file(dir / "file/materials", m);
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().text().starts_with("cannot create materials dir: ")) << blocked.error().text();
}

}  // namespace
}  // namespace scrivlane::materials
