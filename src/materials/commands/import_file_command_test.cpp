/*
 * Runs the import command through a command world and compares its answers, the files on disk and
 * the order of the file calls with exact expected values. `ImportWorld` supplies the open
 * document, a separate folder of sources and the paths where results should appear. Two tools
 * reach into the middle of an import: the stage hook, which changes the document or the source
 * between stages, and `ScopedFaultPlan`, which records file calls or makes a chosen one fail.
 * Tests of failure then look at the materials folder, since a refused import must leave no copy
 * and no record.
 */
#include "materials/commands/import_file_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "base/id_source.h"
#include "base/time.h"
#include "client/testing/command_world.h"
#include "document/parser.h"
#include "materials/commands/material_commands.h"
#include "materials/material_ids.h"
#include "platform/fault_plan.h"
#include "platform/testing/temp_dir.h"

namespace scrivlane::materials::commands {
namespace {

namespace fs = std::filesystem;
using client::testing::CapturedAnswer;
using nlohmann::json;
using platform::FileOp;
using platform::testing::read_text;

constexpr std::string_view kAnchor = "01HZZZZZZZZZZZZZZZZZZZZZ0B";
constexpr std::string_view kRoot = "01HZZZZZZZZZZZZZZZZZZZZZ0A";

// The error code overload makes a missing folder give an empty list instead of an exception.
// Sorted, because directory iteration has no fixed order.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) out.push_back(entry.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Leaves "detail" out when it is empty, because the answers are compared whole: "stale-session"
// must arrive with no such member.
json failure(std::string_view code, std::string_view detail = {}) {
  json out = {{"code", code}};
  if (!detail.empty()) out["detail"] = detail;
  return out;
}

// Fixes the ids of new materials for a test's span.
class FixedMaterialIds {
 public:
  // Installs a source of predictable ids and keeps the one it replaced, which the destructor puts
  // back for the tests that follow.
  FixedMaterialIds() : previous_(set_material_ids_for_testing(base::sequential_ids(1767225600000))) {}
  ~FixedMaterialIds() { set_material_ids_for_testing(std::move(previous_)); }

 private:
  base::IdSource previous_;
};

// A command world with the material commands, and a folder of files to import.
struct ImportWorld {
  ImportWorld() { world.add(register_material_commands); }
  // The hook is global and the tests' hooks capture locals by reference, so it must not outlive
  // the test, even one that ends early on a failed ASSERT.
  ~ImportWorld() { set_import_stage_hook_for_testing({}); }

  // Members of `extra` are added to the default payload or replace its own: {"note": "n"} adds a
  // note, {"anchor": "nope"} overrides `kAnchor`.
  CapturedAnswer import(const std::string& path, json extra = json::object()) {
    json payload = {{"session", world.session()}, {"path", path}, {"anchor", kAnchor}};
    payload.update(extra);
    return world.call(kImportFileCommand, world.session_caller(), payload);
  }
  std::string source(std::string_view name, std::string_view bytes) const { return sources.write(name, bytes); }
  // Spelled out from the document's folder instead of asking `materials_dir`, so the tests also
  // pin where the command puts things.
  fs::path materials() const { return fs::path(world.source()).parent_path() / "Book.rv" / "materials"; }
  fs::path blobs() const { return materials() / "blobs"; }
  // The materials folder holds nothing of an import: no record and nothing in "blobs".
  void expect_nothing_left(std::string_view what) const {
    // A "blobs" folder that was not created passes too, since `names_in` gives an empty list for
    // it.
    EXPECT_EQ(names_in(blobs()), std::vector<std::string>{}) << what;
    for (const std::string& name : names_in(materials())) EXPECT_EQ(name, "blobs") << what;
  }

  client::testing::CommandWorld world;
  platform::testing::TempDir sources;
};

class ImportFileTest : public ::testing::Test, public ImportWorld {
 protected:
  // A new fixture is built for each test, so the id sequence starts afresh every time.
  FixedMaterialIds ids;
};

// The suffix keeps the case of the source's name while the media type ignores it: "Scan.PDF" gives
// ".PDF" and "application/pdf". A name with nothing after its last dot, or with only a leading
// dot, gets no suffix and the general type.
TEST_F(ImportFileTest, NamesBlobsAndMediaTypesByTheSourcesExtension) {
  const struct {
    std::string name;
    std::string blob_suffix;  // after "blobs/{id}"
    std::string mime;
  } cases[] = {
      {"Scan.PDF", ".PDF", "application/pdf"},
      {"notes.markdown", ".markdown", "text/plain"},
      {"clip.mp4", ".mp4", "audio/mp4"},
      {"voice.aif", ".aif", "audio/aiff"},
      {"bundle.zip", ".zip", "application/octet-stream"},
      {"README", "", "application/octet-stream"},
      {"ends.", "", "application/octet-stream"},
      {".profile", "", "application/octet-stream"},
      {"图片.Png", ".Png", "image/png"},
  };
  for (const auto& c : cases) {
    const std::string path = source(c.name, "bytes of " + c.name);
    CapturedAnswer answer = import(path);
    ASSERT_TRUE(answer.ok) << c.name << ": " << answer.value;
    const std::string id = answer.value["id"];
    const std::string blob = "blobs/" + id + c.blob_suffix;
    EXPECT_EQ(answer.value["mime"], c.mime) << c.name;
    EXPECT_EQ(answer.value["title"], c.name) << c.name;
    EXPECT_EQ(answer.value["kind"], "file");
    // "bytes of " is 9 bytes and `size()` counts bytes, not characters: "Scan.PDF" gives 9 + 8 =
    // 17, and "图片.Png", with two characters of 3 bytes each, gives 9 + 10 = 19.
    EXPECT_EQ(answer.value["bytes"], 9 + c.name.size()) << c.name;
    EXPECT_EQ(answer.value["blobPath"], (materials() / blob).string()) << c.name;
    EXPECT_EQ(read_text(materials() / blob), "bytes of " + c.name) << c.name;
    const json record = json::parse(read_text(materials() / (id + ".json")));
    EXPECT_EQ(record["blob"], blob);
    EXPECT_EQ(record["filename"], c.name);
    EXPECT_EQ(record["anchor_title"], "One");
    EXPECT_EQ(record["created_at"], record["updated_at"]);
  }
}

TEST_F(ImportFileTest, RefusesWhatIsNotARegularFileBeforeTouchingTheMaterials) {
  const std::string folder = sources / "folder";
  fs::create_directory(folder);
  // The source is examined through links, so this one must get the same answer as the folder
  // itself.
  fs::create_directory_symlink(folder, sources / "folder-link");
  ASSERT_EQ(::mkfifo((sources / "fifo").c_str(), 0600), 0);
  const std::string missing = sources / "missing.txt";
  const std::string folder_text = "a folder is not a material — drop the files inside it";
  const struct {
    std::string path;
    json answer;
  } cases[] = {
      {folder, failure("invalid-target", folder_text)},
      {sources / "folder-link", failure("invalid-target", folder_text)},
      {missing, failure("invalid-target", "cannot read " + missing + ": No such file or directory (os error 2)")},
      {sources / "fifo", failure("invalid-target", "cannot read " + (sources / "fifo") + ": not a regular file")},
      {"/dev/zero", failure("invalid-target", "cannot read /dev/zero: not a regular file")},
  };
  for (const auto& c : cases) EXPECT_EQ(import(c.path).value, c.answer) << c.path;
  // Not even an empty folder was made, which shows that the refusals come before stage 2.
  EXPECT_FALSE(fs::exists(materials()));

  // Payloads refused by the reader never reach a guard.
  for (const json& bad : {json{{"session", world.session()}, {"path", ""}, {"anchor", kAnchor}},
                          json{{"session", world.session()}, {"path", "x"}, {"anchor", kAnchor}, {"note", nullptr}},
                          json{{"session", world.session()}, {"path", "x"}, {"anchor", ""}}}) {
    CapturedAnswer answer = world.call(kImportFileCommand, json{{"kind", "pure"}}, bad);
    EXPECT_FALSE(answer.ok);
    // A refused payload is answered with plain text, where a failure of the command is an object
    // with a "code".
    EXPECT_TRUE(answer.value.is_string()) << answer.value;
  }
  EXPECT_NE(world.call(kImportFileCommand, json{{"kind", "pure"}}, json{world.session(), "", kAnchor})
                .value.dump()
                .find("value must not be empty"),
            std::string::npos);
}

TEST_F(ImportFileTest, EmptyAndTmpfsFilesAndTheArrayForm) {
  CapturedAnswer empty = import(source("empty.txt", ""));
  ASSERT_TRUE(empty.ok) << empty.value;
  EXPECT_EQ(empty.value["bytes"], 0);

  // /dev/shm is held in memory on Linux, usually a different file system from the materials
  // folder, so the copy has to work between the two. The process id keeps parallel runs apart.
  const std::string shm = "/dev/shm/scrivlane-import-" + std::to_string(::getpid()) + ".png";
  std::string png(300000, '\x89');
  // The temporary stream is closed at the end of this statement, so the bytes are in the file
  // before the import reads it.
  std::ofstream(shm, std::ios::binary) << png;
  CapturedAnswer from_shm =
      world.call(kImportFileCommand, world.session_caller(), json{world.session(), shm, kAnchor, "  from memory  "});
  fs::remove(shm);
  ASSERT_TRUE(from_shm.ok) << from_shm.value;
  // The spaces around the note are trimmed before it is stored.
  EXPECT_EQ(from_shm.value["note"], "from memory");
  EXPECT_EQ(read_text(from_shm.value["blobPath"]), png);
}

// With the clock fixed, whole files can be compared as text. The journal keeps the milliseconds
// (1767225600123), while the record's times are cut to the second, 2026-01-01T00:00:00Z.
TEST_F(ImportFileTest, TheJournalLineAndTheOrderOfTheDurableSteps) {
  base::ManualClock clock(1767225600123);
  base::ScopedClock fixed(clock);
  const std::string path = source("a.txt", "hello");
  // No fault is set; the plan serves only as a log of file calls. It starts after the source was
  // written, so that write is not in it.
  platform::ScopedFaultPlan seen;
  CapturedAnswer answer = import(path, {{"note", "n"}});
  ASSERT_TRUE(answer.ok) << answer.value;
  const std::string id = answer.value["id"];
  // A second sequence with the same start gives the same first id, and this is the first import of
  // the test.
  EXPECT_EQ(id, base::sequential_ids(1767225600000)());

  // Copy, flush and close of the copy, rename, flush of "blobs", only then the record.
  std::vector<std::string> steps;
  for (const platform::FileCall& call : seen.log()) {
    if (call.path.find("/materials") == std::string::npos) continue;
    if (call.op == FileOp::Stat || call.op == FileOp::Mkdir || call.op == FileOp::Read) continue;
    const std::string name = fs::path(call.path).filename().string();
    steps.push_back(std::string(platform::file_op_name(call.op)) + " " + name);
  }
  // The flush of the copy must precede its rename, and the flush of "blobs" must precede the
  // record; otherwise a crash could leave a record whose blob is missing or incomplete. A rename
  // shows up as two entries, the old name and then the new one. Steps after the record's temporary
  // file is opened are left unchecked.
  const std::vector<std::string> expected_prefix = {"open materials",
                                                    "open blobs",
                                                    "open ." + id + ".importing",
                                                    "copy ." + id + ".importing",
                                                    "copy ." + id + ".importing",
                                                    "fsync ." + id + ".importing",
                                                    "close ." + id + ".importing",
                                                    "rename ." + id + ".importing",
                                                    "rename " + id + ".txt",
                                                    "fsync-dir blobs",
                                                    "open " + id + ".json.tmp~"};
  // Must stop the test here when there are too few steps, as the next line would run past the end
  // of `steps`.
  ASSERT_GE(steps.size(), expected_prefix.size());
  EXPECT_EQ(std::vector<std::string>(steps.begin(), steps.begin() + expected_prefix.size()), expected_prefix);

  const std::string journal = read_text(fs::path(world.source()).parent_path() / "Book.rv" / "journal.jsonl");
  EXPECT_EQ(journal, "{\"bytes\":5,\"ev\":\"material-collect\",\"kind\":\"file\",\"material\":\"" + id +
                         "\",\"node\":\"" + std::string(kAnchor) + "\",\"ts\":1767225600123}\n");
  EXPECT_EQ(read_text(materials() / (id + ".json")),
            "{\n  \"id\": \"" + id + "\",\n  \"anchor\": \"" + std::string(kAnchor) +
                "\",\n  \"anchor_title\": \"One\",\n  \"kind\": \"file\",\n  \"note\": \"n\",\n"
                "  \"created_at\": \"2026-01-01T00:00:00Z\",\n  \"updated_at\": \"2026-01-01T00:00:00Z\",\n"
                "  \"blob\": \"blobs/" +
                id +
                ".txt\",\n  \"filename\": \"a.txt\",\n  \"mime\": \"text/plain\",\n"
                "  \"bytes\": 5\n}");
}

// Each change is made between the copy and stage 3, when the checks of stage 1 have already
// passed, so only the repeated checks can catch it. The world is held by pointer because every
// case spoils it.
TEST(ImportFile, WhatChangedDuringTheCopyIsAnsweredAndTheCopyRemoved) {
  auto w = std::make_unique<ImportWorld>();
  platform::testing::TempDir folder;
  const std::string path = folder.write("a.txt", "hello");
  const struct {
    const char* what;
    std::function<void(ImportWorld&)> change;
    json answer;
  } cases[] = {
      {"anchor deleted",
       [](ImportWorld& w) {
         // Taking the lock here works only because the import holds none at this moment; it is
         // released when the change returns.
         auto slot = w.world.doc_state->lock();
         // The new model has the root heading alone, so `kAnchor` is no longer in it.
         slot->open()->model =
             document::parse_document("# Book <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0A -->\n", "Book", true);
       },
       failure("invalid-target", "the anchor node no longer exists")},
      {"document closed", [](ImportWorld& w) { w.world.doc_state->lock()->set_empty(); }, failure("stale-session")},
      {"document reopened in another session", [](ImportWorld& w) { w.world.doc_state->lock()->open()->session += 1; },
       failure("stale-session")},
      {"another document",
       [](ImportWorld& w) { w.world.doc_state->lock()->open()->source_path = w.sources / "Other.md"; },
       failure("stale-session")},
      {"client retired", [](ImportWorld& w) { w.world.page_load(); }, failure("stale-client")},
      {"transition begun", [](ImportWorld& w) { ASSERT_TRUE(w.world.doc_state->lock()->mark_transition(9)); },
       failure("operation-capacity", "rv:transition-in-progress")},
  };
  for (const auto& c : cases) {
    set_import_stage_hook_for_testing([&](ImportStage stage) {
      if (stage == ImportStage::Copied) c.change(*w);
    });
    EXPECT_EQ(w->import(path).value, c.answer) << c.what;
    set_import_stage_hook_for_testing({});
    w->expect_nothing_left(c.what);
    // The new world is built before the old one is destroyed, and the old destructor clears the
    // hook, so a hook must be set after this line, as the loop does.
    w = std::make_unique<ImportWorld>();  // each case starts from an open document
  }
}

// The cases follow the order of the steps, and the text tells how far the import came: copying,
// placing or writing the record. From the directory flush on, the blob already has its final name,
// so the cleanup must remove it under that name and not just the staging file.
TEST_F(ImportFileTest, AFailedStepLeavesNothingInBlobs) {
  const std::string path = source("a.txt", "hello");
  const struct {
    FileOp op;
    std::string path_part;
    std::string detail;
  } cases[] = {
      {FileOp::Copy, ".importing", "cannot copy file: No space left on device (os error 28)"},
      {FileOp::Fsync, ".importing", "cannot copy file: No space left on device (os error 28)"},
      {FileOp::Rename, ".importing", "cannot place file: No space left on device (os error 28)"},
      {FileOp::FsyncDir, "/blobs", "cannot place file: No space left on device (os error 28)"},
      {FileOp::Write, ".json.tmp~", "cannot write material: No space left on device (os error 28)"},
      {FileOp::Rename, ".json.tmp~", "cannot write material: No space left on device (os error 28)"},
  };
  for (const auto& c : cases) {
    platform::ScopedFaultPlan faults;
    faults.fail(c.op, c.path_part, ENOSPC);
    EXPECT_EQ(import(path).value, failure("write-failed", c.detail)) << c.detail;
    expect_nothing_left(c.detail);
  }
  // With the faults gone the same source imports, so the failures left nothing that blocks a later
  // try.
  EXPECT_TRUE(import(path).ok);
}

// The source passes stage 1 as a regular file and is replaced before it is opened. The copy must
// therefore do its own check, and do it without waiting for a writer on the FIFO. The code differs
// from stage 1's "invalid-target".
TEST_F(ImportFileTest, ASourceSwappedForAFifoAfterTheChecksIsRefusedByTheCopy) {
  const std::string path = source("a.txt", "hello");
  set_import_stage_hook_for_testing([&](ImportStage stage) {
    if (stage != ImportStage::Checked) return;
    fs::remove(path);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  });
  EXPECT_EQ(import(path).value, failure("write-failed", "cannot copy file: not a regular file"));
  expect_nothing_left("fifo");
}

// The link must be refused rather than followed, or the copy would land outside the materials
// folder. The link itself stays in place.
TEST_F(ImportFileTest, ALinkedBlobsFolderIsRefusedAndNothingWrittenWhereItPoints) {
  platform::testing::TempDir outside;
  fs::create_directories(materials());
  fs::create_directory_symlink(outside.path(), blobs());
  EXPECT_EQ(import(source("a.txt", "hello")).value,
            failure("write-failed", "cannot create blobs dir: Too many levels of symbolic links (os error 40)"));
  EXPECT_EQ(outside.names(), std::vector<std::string>{});
  EXPECT_EQ(names_in(materials()), std::vector<std::string>{"blobs"});
}

TEST_F(ImportFileTest, OtherCommandsRunDuringTheCopyAndAPanicLeavesTheDocumentUsable) {
  const std::string path = source("a.txt", "hello");
  // The state lock is free while a file is copied: a whole second import runs meanwhile.
  bool nested = false;
  set_import_stage_hook_for_testing([&](ImportStage stage) {
    // The inner import runs this same hook, so without `nested` it would start another import
    // without end.
    if (stage != ImportStage::Copied || nested) return;
    nested = true;
    EXPECT_TRUE(import(source("b.txt", "other")).ok);
  });
  ASSERT_TRUE(import(path).ok);
  set_import_stage_hook_for_testing({});
  EXPECT_EQ(names_in(blobs()).size(), 2u);

  // A body that throws with the state lock held, while the record is written.
  {
    platform::ScopedFaultPlan faults;
    // Error 0 with a callback: the exception, not a failed call, is what ends the import. The
    // record is written in stage 3, so the state lock is held at that point.
    faults.add({.op = FileOp::Open, .path_part = ".json.tmp~", .error = 0, .on_fire = [] {
                  throw std::runtime_error("disk on fire");
                }});
    EXPECT_EQ(import(path).value, failure("internal-panic", "v2_material_import_file: disk on fire"));
  }
  // `lock_for_command` fails on a poisoned lock, so a value here shows that the mark was cleared.
  EXPECT_TRUE(world.doc_state->lock_for_command().has_value());
  // Still the two blobs of the imports above: unwinding removed the third copy.
  EXPECT_EQ(names_in(blobs()).size(), 2u);
  EXPECT_TRUE(import(path).ok);
}

// Each refusal happens in stage 1, so the materials folder must not exist even at the end. The
// mark is cleared before the next case, as it would otherwise hide the anchor's answer.
TEST_F(ImportFileTest, TheGuardsOfTheSessionFrameComeFirst) {
  const std::string path = source("a.txt", "hello");
  ASSERT_TRUE(world.doc_state->lock()->mark_transition(4));
  EXPECT_EQ(import(path).value, failure("operation-capacity", "rv:transition-in-progress"));
  world.doc_state->lock()->clear_mark();
  EXPECT_EQ(import(path, {{"anchor", "nope"}}).value, failure("invalid-target", "the anchor node no longer exists"));
  world.doc_state->lock()->set_empty();
  EXPECT_EQ(import(path).value, failure("stale-session"));
  EXPECT_FALSE(fs::exists(materials()));
}

}  // namespace
}  // namespace scrivlane::materials::commands
