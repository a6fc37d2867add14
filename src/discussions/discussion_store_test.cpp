/*
 * Exercises the discussion store, the folder scan, the summary check and the journal line against
 * real files in a temporary folder. A typical test writes record files, calls the function under
 * test and reads the file back, so what counts is the text on disk as well as the returned value.
 * Tests of anchor rewriting also use the runtime that engines::discussion_runtime gives for a
 * record's path, which holds the io lock, the deleted flag and the link to a live discussion.
 * Where a test sets that link, it clears it again before the link could affect later steps.
 */
#include "discussions/discussion_store.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "base/time.h"
#include "discussions/discussion_scan.h"
#include "engines/discussion_persistence.h"
#include "engines/discussion_runtime.h"
#include "engines/live_discussion.h"
#include "platform/fault_plan.h"
#include "platform/testing/temp_dir.h"

namespace scrivlane::discussions {
namespace {

using platform::testing::read_text;
using platform::testing::TempDir;
using record::DiscussionFile;

// Makes the smallest record these tests need: no turns, no title and no timestamps, so a value
// found there later was put in by the call under test.
std::string record_text(std::string_view id, std::string_view anchor) {
  DiscussionFile f{.id = std::string(id), .anchor = std::string(anchor), .mode = "chat", .state = "open"};
  return f.serialize();
}

// Sorts the ids, because the order in which a folder lists its files is not fixed.
std::vector<std::string> ids(const std::vector<DiscussionFile>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.id);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(DiscussionStore, IdsAndFolder) {
  // Lengths 1 and 64 are the accepted ends of the range; 0 and 65 below are the first refused
  // ones.
  for (std::string good : {std::string("a"), std::string(64, 'z'), std::string("aZ-9_")}) {
    EXPECT_TRUE(validate_discussion_id(good)) << good;
  }
  // Besides the lengths, a dot, a blank, a slash and non-ASCII bytes are refused, so an id cannot
  // add a path component or an extension to the file name built from it.
  for (std::string bad : {std::string(), std::string(65, 'z'), std::string("a.b"), std::string("a b"),
                          std::string("a/b"), std::string("\xC3\xA9")}) {
    EXPECT_EQ(validate_discussion_id(bad).error().text(), "invalid discussion id") << bad;
  }
  // The folder sits beside the document and takes its name with the extension replaced: Book.md
  // gives Book.rv.
  EXPECT_EQ(*discussions_dir("/docs/Book.md"), "/docs/Book.rv/discussions");
  EXPECT_EQ(discussions_dir("/").error().text(), "document has no parent directory");
}

// The scan keeps only records named by their own valid id; a FIFO, a link or a folder at a
// record's path is passed over at once. The filtered scans give what filtering the whole scan gives.
TEST(DiscussionScan, SkipsWhatIsNotARecordAndFiltersAsTheWholeScan) {
  TempDir dir;
  const std::string doc = dir / "Book.md";
  EXPECT_TRUE(load_discussion_files(doc).empty());  // no folder yet
  std::filesystem::create_directories(dir / "Book.rv/discussions");
  dir.write("Book.rv/discussions/a.json", record_text("a", "A"));
  dir.write("Book.rv/discussions/b.json", record_text("b", "B"));
  // A record may also be an array of its fields in order: id, anchor, anchor title, mode, state.
  // The scan must accept this form, and the anchor filter must find "A" in second place.
  dir.write("Book.rv/discussions/c.json", "[\"c\", \"A\", \"\", \"chat\", \"open\"]");
  // Blanks after the closing brace are still valid JSON, so a record with a long tail has to be
  // read like a short one.
  dir.write("Book.rv/discussions/long.json", record_text("long", "A") + std::string(10000, ' '));
  // The anchor is "A" once the escape is decoded. A filter that compared the raw bytes of the file
  // would miss this record.
  dir.write("Book.rv/discussions/escaped.json", R"({"id": "escaped", "anchor": "\u0041", "mode": "m", "state": "s"})");
  // A repeated key makes the record unreadable to the whole scan, so the filters must drop it too,
  // although one of its anchors matches and its id is asked for below.
  dir.write("Book.rv/discussions/twice.json",
            R"({"id": "twice", "anchor": "B", "anchor": "A", "mode": "m", "state": "s"})");
  // From here on the names or contents rule the file out: extension in capitals, a temporary
  // suffix, an empty id, a blank in the id, an empty file, and a record whose id differs from its
  // file name.
  dir.write("Book.rv/discussions/up.JSON", record_text("up", "A"));
  dir.write("Book.rv/discussions/a.json.tmp~", record_text("a", "A"));
  dir.write("Book.rv/discussions/.json", record_text("", "A"));
  dir.write("Book.rv/discussions/has blank.json", record_text("has blank", "A"));
  dir.write("Book.rv/discussions/empty.json", "");
  dir.write("Book.rv/discussions/named.json", record_text("other", "A"));
  // The link's target is a valid record with the matching id, so being a link is the one reason
  // left for passing it over.
  dir.write("outside.json", record_text("linked", "A"));
  const std::string folder = dir / "Book.rv/discussions";
  ASSERT_EQ(::mkdir((folder + "/sub.json").c_str(), 0777), 0);
  // No process opens the other end of this FIFO, so a plain blocking open for reading would hang
  // the test here.
  ASSERT_EQ(::mkfifo((folder + "/fifo.json").c_str(), 0600), 0);
  ASSERT_EQ(::symlink((dir / "outside.json").c_str(), (folder + "/linked.json").c_str()), 0);

  auto all = load_discussion_files(doc);
  EXPECT_EQ(ids(all), (std::vector<std::string>{"a", "b", "c", "escaped", "long"}));

  DiscussionScanFilter by_anchor;
  by_anchor.anchor = "A";
  EXPECT_EQ(ids(load_discussion_files(doc, by_anchor)), (std::vector<std::string>{"a", "c", "escaped", "long"}));
  // Asking for an id by name does not soften the rules: "fifo" and "twice" are wanted here and
  // still left out.
  const std::vector<std::string> wanted = {"b", "c", "fifo", "twice"};
  DiscussionScanFilter by_id;
  // The filter holds a span, so the vector of wanted ids has to outlive the scan.
  by_id.ids = std::span<const std::string>(wanted);
  EXPECT_EQ(ids(load_discussion_files(doc, by_id)), (std::vector<std::string>{"b", "c"}));
}

TEST(DiscussionStore, RewriteWritesTheLiveRecordOrTheCallersCopy) {
  TempDir dir;
  // With the clock standing at 0, the updated_at stamp set by the rewrite can be compared exactly.
  base::ManualClock clock(0);
  base::ScopedClock scoped(clock);
  const std::string doc = dir / "Book.md";
  const std::string path = dir / "Book.rv/discussions/r1.json";
  std::filesystem::create_directories(dir / "Book.rv/discussions");
  dir.write("Book.rv/discussions/r1.json", record_text("r1", "A"));

  // No live discussion is linked yet, so the rewrite works from the file and the caller's copy.
  ASSERT_TRUE(rewrite_discussion_anchor(doc, *DiscussionFile::from_json_slice(read_text(path)), "B", "Bee"));
  auto on_disk = DiscussionFile::from_json_slice(read_text(path));
  EXPECT_EQ(on_disk->anchor, "B");
  EXPECT_EQ(on_disk->anchor_title, "Bee");
  EXPECT_EQ(on_disk->updated_at, "1970-01-01T00:00:00Z");

  // A live discussion is written from memory, with the turns only it holds.
  DiscussionFile in_memory = *on_disk;
  // This turn exists in memory alone. Finding one turn on disk after the next rewrite proves that
  // the live record was written and not the caller's copy, which has none.
  in_memory.turns.push_back({.role = "user", .text = "since", .ts = "t"});
  // The runtime's link does not keep the discussion alive; this local pointer does, and must last
  // as long as the link is needed.
  auto live = std::make_shared<engines::LiveDiscussion>(path, doc, in_memory);
  *engines::discussion_runtime(path)->live.lock() = live;
  ASSERT_TRUE(rewrite_discussion_anchor(doc, *on_disk, "C", "Sea"));
  EXPECT_EQ(DiscussionFile::from_json_slice(read_text(path))->turns.size(), 1u);
  EXPECT_EQ(live->record.lock()->anchor, "C");

  {
    platform::ScopedFaultPlan plan;
    // A failing rename means the new text does not replace the record, so both memory and disk
    // must still say "C" afterwards.
    plan.fail(platform::FileOp::Rename);
    auto failed = rewrite_discussion_anchor(doc, *on_disk, "D", "Dee");
    EXPECT_EQ(failed.error().text(), "rv:write-failed Input/output error (os error 5)");
  }
  EXPECT_EQ(live->record.lock()->anchor, "C");  // put back
  EXPECT_EQ(live->record.lock()->anchor_title, "Sea");
  EXPECT_EQ(DiscussionFile::from_json_slice(read_text(path))->anchor, "C");
  *engines::discussion_runtime(path)->live.lock() = {};

  // Deleted by this process: nothing is written, no file comes back.
  engines::discussion_runtime(path)->io_lock.lock()->deleted = true;
  // The file is removed by hand as well, so a rewrite that ignored the deleted flag would show up
  // as a file that exists again. The skipped write still counts as success.
  ASSERT_EQ(::unlink(path.c_str()), 0);
  ASSERT_TRUE(rewrite_discussion_anchor(doc, *on_disk, "E", "Eee"));
  EXPECT_EQ(::access(path.c_str(), F_OK), -1);
}

// Saves from an engine's thread and anchor rewrites from a command's thread are serialised by the
// io lock; a reader without a lock always sees a whole record.
TEST(DiscussionStore, ConcurrentSavesAndRewritesLeaveWholeRecords) {
  TempDir dir;
  const std::string doc = dir / "Book.md";
  const std::string path = dir / "Book.rv/discussions/c1.json";
  DiscussionFile file{.id = "c1", .anchor = "A", .mode = "chat", .state = "open"};
  auto live = std::make_shared<engines::LiveDiscussion>(path, doc, file);
  *engines::discussion_runtime(path)->live.lock() = live;
  // The first save comes before the reader thread starts, so the reader finds a whole record from
  // its first pass on.
  ASSERT_TRUE(engines::persist_discussion(*live));

  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!stop.load()) {
      // A text that does not parse counts as torn. The main thread checks the count once the
      // reader has ended.
      if (!DiscussionFile::from_json_slice(read_text(path))) torn.fetch_add(1);
    }
  });
  std::thread saver([&] {
    for (int i = 0; i < 40; ++i) {
      // The guard is a temporary that ends with this statement, so the save below starts without
      // this thread holding the record lock.
      live->record.lock()->turns.push_back({.role = "user", .text = std::string(1000, 'x'), .ts = "t"});
      EXPECT_TRUE(engines::persist_discussion(*live));
    }
  });
  // Even steps write "B" and odd ones "A", so the last step, 39, leaves "A". The caller's copy has
  // no turns, and writing it would lose those saved so far.
  for (int i = 0; i < 40; ++i) EXPECT_TRUE(rewrite_discussion_anchor(doc, file, i % 2 ? "A" : "B", "T"));
  // The saver is joined before the reader is stopped, so reads go on through the whole run of
  // saves.
  saver.join();
  stop.store(true);
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  auto last = DiscussionFile::from_json_slice(read_text(path));
  ASSERT_TRUE(last);
  EXPECT_EQ(last->turns.size(), 40u);  // every save wrote the live record, rewrites too
  EXPECT_EQ(last->anchor, "A");
  *engines::discussion_runtime(path)->live.lock() = {};
}

// Each way a load fails has its own text; a FIFO at the record's path answers at once.
TEST(DiscussionStore, LoadTexts) {
  TempDir dir;
  const std::string folder = dir / "Book.rv/discussions";
  std::filesystem::create_directories(folder);
  dir.write("Book.rv/discussions/ok.json", record_text("ok", "A"));
  // Valid JSON, but the id has the wrong type, which the loader reports under the same text as a
  // syntax error.
  dir.write("Book.rv/discussions/junk.json", "{\"id\": 1}");
  // A sound record under the wrong name: other.json holds the id "ok".
  dir.write("Book.rv/discussions/other.json", record_text("ok", "A"));
  ASSERT_EQ(::mkfifo((folder + "/fifo.json").c_str(), 0600), 0);
  std::filesystem::create_directory(folder + "/dir.json");
  // The link leads to a record that loads by its own name, yet loading through the link must fail.
  // Error 40 is ELOOP as Linux numbers it.
  std::filesystem::create_symlink(folder + "/ok.json", folder + "/link.json");

  EXPECT_EQ(load_discussion_file(folder, "ok")->anchor, "A");
  struct Case {
    const char* id;
    const char* text;
  } cases[] = {
      {"a.b", "invalid discussion id"},
      {"gone", "cannot read discussion: No such file or directory (os error 2)"},
      {"fifo", "rv:read-failed not a regular file"},
      {"dir", "rv:read-failed not a regular file"},
      {"link", "rv:read-failed Too many levels of symbolic links (os error 40)"},
      {"junk", "rv:read-failed the transcript is not valid JSON: invalid type: integer `1`"},
      {"other", "discussion id mismatch (file does not match its name)"},
  };
  for (const Case& c : cases) {
    auto loaded = load_discussion_file(folder, c.id);
    ASSERT_FALSE(loaded) << c.id;
    // The expected texts are prefixes, so a message may carry more detail after them.
    EXPECT_TRUE(loaded.error().text().starts_with(c.text)) << c.id << ": " << loaded.error().text();
  }
}

TEST(DiscussionStore, ChecksModesAndStatesAndWritesSummaries) {
  // A row fails when either half is unknown: "custom:" lacks a name, ".x" is no valid mode name,
  // "CHAT" shows that case counts, and "closed" is refused although its mode is known.
  struct Case {
    const char* mode;
    const char* state;
    bool known;
  } cases[] = {
      {"chat", "open", true},          {"audit", "distilled", true},
      {"research", "discarded", true}, {"reverse-outline", "open", true},
      {"custom:Critic", "open", true}, {"custom:", "open", false},
      {"custom:.x", "open", false},    {"CHAT", "open", false},
      {"chat", "closed", false},
  };
  for (const Case& c : cases) {
    DiscussionSummary summary{.id = "d", .mode = c.mode, .state = c.state};
    auto checked = check_discussion_record(summary);
    EXPECT_EQ(checked.has_value(), c.known) << c.mode << " " << c.state;
    if (!checked) {
      EXPECT_EQ(checked.error(),
                ipc::V2CommandError::with_detail("invalid-target", "discussion contains an unsupported mode or state"));
    }
  }

  // The quotes in the title check JSON escaping. Further down, a source without a title must leave
  // the key out, while the missing summary must appear as null.
  DiscussionFile file{.id = "d", .anchor = "A", .anchor_title = "\"T\"", .mode = "chat", .state = "open"};
  file.updated_at = "2026-01-01T00:00:00Z";
  file.turns = {{.role = "user", .text = "x", .ts = "t"}, {.role = "assistant", .text = "y", .ts = "t"}};
  file.sources = {{.title = std::nullopt, .url = "https://a"}, {.title = "B", .url = "https://b"}};
  EXPECT_EQ(DiscussionSummary::from_file(file, true).serialize(),
            R"({"id":"d","anchor":"A","anchorTitle":"\"T\"","mode":"chat","state":"open",)"
            R"("updatedAt":"2026-01-01T00:00:00Z","turns":2,"summary":null,)"
            R"("sources":[{"url":"https://a"},{"title":"B","url":"https://b"}],"live":true})");
}

// A record loaded before an engine saved a turn and ended is rewritten with that turn.
TEST(DiscussionStore, RewriteKeepsATurnSavedAfterTheLoad) {
  TempDir dir;
  const std::string doc = dir / "Book.md";
  const std::string folder = dir / "Book.rv/discussions";
  std::filesystem::create_directories(folder);
  dir.write("Book.rv/discussions/k1.json", record_text("k1", "A"));
  // This copy has no turns and grows stale with the write below.
  DiscussionFile loaded = *load_discussion_file(folder, "k1");

  DiscussionFile saved = loaded;
  saved.turns.push_back({.role = "assistant", .text = "kept", .ts = "t"});
  // Writes the file directly, with no live discussion linked, so the rewrite can learn of the new
  // turn only by reading the file again.
  ASSERT_TRUE(engines::write_discussion_file(folder + "/k1.json", saved.serialize()));

  ASSERT_TRUE(rewrite_discussion_anchor(doc, loaded, "B", "Bee"));
  auto after = *load_discussion_file(folder, "k1");
  EXPECT_EQ(after.anchor, "B");
  EXPECT_EQ(after.anchor_title, "Bee");
  ASSERT_EQ(after.turns.size(), 1u);
  EXPECT_EQ(after.turns[0].text, "kept");

  // A file that no longer reads as this record gives way to the caller's record.
  dir.write("Book.rv/discussions/k1.json", "not json");
  ASSERT_TRUE(rewrite_discussion_anchor(doc, loaded, "C", "Sea"));
  after = *load_discussion_file(folder, "k1");
  EXPECT_EQ(after.anchor, "C");
  // The kept turn is gone because the fallback is the caller's copy, which was loaded before that
  // turn was saved.
  EXPECT_TRUE(after.turns.empty());
}

TEST(DiscussionStore, ReanchorEffectAppendsOneJournalLine) {
  TempDir dir;
  // The journal stamps the clock's milliseconds unchanged, so a fixed clock lets the whole line be
  // compared, newline included.
  base::ManualClock clock(1767225600000);
  base::ScopedClock scoped(clock);
  const std::string doc = dir / "Book.md";
  dir.write("Book.md", "# Book\n");
  record_reanchor_effect(doc, "N2", "d1");
  EXPECT_EQ(read_text(dir / "Book.rv/journal.jsonl"),
            "{\"discussion\":\"d1\",\"ev\":\"discuss-reanchor\",\"node\":\"N2\",\"ts\":1767225600000}\n");
}

}  // namespace
}  // namespace scrivlane::discussions
