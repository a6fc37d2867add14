/*
 * Exercises the pending-inject ledger, a text file with one JSON value per line, on real files in
 * a temporary folder. A typical test writes raw bytes, calls a read, append or removal function,
 * and compares the result and the exact bytes left on disk. Reading needs the caller to hold the
 * process mutex and then the ledger's file lock, while append and removal take both themselves. A
 * scoped fault plan makes a chosen file operation fail, or just counts the calls, to show which
 * step an error names and what the file holds afterwards.
 */
#include "bridge/pending_ledger.h"

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "base/json_reader.h"
#include "bridge/pending_removal.h"
#include "platform/fault_plan.h"
#include "platform/testing/temp_dir.h"

namespace scrivlane::bridge {
namespace {

using platform::testing::read_text;
using platform::testing::TempDir;

class PendingLedgerTest : public ::testing::Test {
 protected:
  std::string ledger() const { return dir_ / "pending-injects.jsonl"; }
  void write(std::string_view bytes) const { dir_.write("pending-injects.jsonl", bytes); }
  bool exists(std::string_view name) const { return std::filesystem::exists(dir_ / name); }
  // Takes the mutex first and the file lock second, and keeps both as locals until the lines have
  // been read. The check on the lock is an EXPECT because an ASSERT can only return from a void
  // function, so after a failed lock the read still runs.
  base::Result<std::vector<nlohmann::json>> read() const {
    std::lock_guard lock(pending_ledger_mutex());
    auto file = lock_pending_ledger(ledger());
    EXPECT_TRUE(file.has_value());
    return read_pending_ledger(ledger());
  }

  TempDir dir_;
};

TEST_F(PendingLedgerTest, FilesBesideTheLedgerReplaceItsExtension) {
  EXPECT_EQ(pending_ledger_lock_path("/a/pending-injects.jsonl"), "/a/pending-injects.lock");
  EXPECT_EQ(pending_ledger_staging_path("/a/pending-injects.jsonl"), "/a/pending-injects.jsonl.tmp");
  // The last dot here belongs to the folder `/a.b`, not to the file name, so `.lock` is added to
  // `ledger` and the folder name stays whole.
  EXPECT_EQ(pending_ledger_lock_path("/a.b/ledger"), "/a.b/ledger.lock");
}

TEST_F(PendingLedgerTest, ReadingSkipsBlankTornAndDoubleLinesAndKeepsEveryParsedValue) {
  // Eight lines go in and four values come out: the two objects, `[1]` and `"text"`. JSON does not
  // count U+3000 as white space, so the fourth line parses only if the reader trims it first. `1
  // 2` holds two values on one line and is dropped whole, and the last line counts although no
  // newline ends it.
  write(
      "{\"run\":\"1-1\",\"ticket\":\"a\"}\r\n"
      "\n"
      "   \t\n"
      "\u3000{\"run\":\"1-1\",\"ticket\":\"b\"}\u3000\n"
      "{\"run\":\"1-1\",\"tic\n"
      "1 2\n"
      "[1]\n"
      "\"text\"");
  auto lines = read();
  ASSERT_TRUE(lines.has_value()) << lines.error().text();
  ASSERT_EQ(lines->size(), 4u);
  EXPECT_EQ(pending_entry_key((*lines)[0]), (InjectKey{"1-1", "a"}));
  EXPECT_EQ(pending_entry_key((*lines)[1]), (InjectKey{"1-1", "b"}));
  // A value that is not an object, or members that are not texts, give empty keys.
  EXPECT_EQ(pending_entry_key((*lines)[2]), (InjectKey{"", ""}));
  EXPECT_EQ(pending_entry_key(nlohmann::json{{"run", 5}, {"ticket", "t"}}), (InjectKey{"", "t"}));
  EXPECT_EQ((*lines)[3], "text");
}

TEST_F(PendingLedgerTest, EveryLineReadsAsTheGeneralJsonReaderReadsIt) {
  // Valid and invalid texts are mixed on purpose. The third one sits at the edges of the integer
  // types: 18446744073709551615 is the largest unsigned 64-bit value, -9223372036854775808 the
  // smallest signed one, and 18446744073709551616 fits neither.
  const std::vector<std::string> texts = {
      R"({"kind":"idea","run":"1-2","text":"a\"b\\c\/d\b\f\n\r\t","ticket":"t","ts":1767225600000})",
      R"({ "text" : "\u00e9\u4e2d\ud83d\ude00" , "ts" : -5 , "x" : true , "y" : false , "z" : null })",
      R"({"ts":18446744073709551615,"n":-9223372036854775808,"big":18446744073709551616})",
      R"({"ts":1.5,"e":1e3,"nested":{"a":[1,2]}})",
      R"({"dup":"first","dup":"last"})",
      R"({})",
      R"({"ts":01})",
      R"({"lone":"\udc00"})",
      R"({"bad":"\x"})",
      "{\"ctl\":\"a\tb\"}",
      R"({"a":1,})",
      R"({"a":1} {"b":2})",
      "{\"\xc3\xa9\":\"\xe4\xb8\xad\"}",
      // Texts longer than a word, with their quote, escape, control or multi-byte characters at
      // every offset within a word.
      R"({"t":"0123456789abcdef\"0123456789abcde\\0123456\u4e2d01234567","u":"01234567"})",
      "{\"t\":\"0123456789abcdefghij\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad"
      "0123456789\"}",
      "{\"t\":\"0123456789abcdefghij\x01"
      "klmnopqrstuvwxyz\"}",
      "{\"t\":\"0123456789abcdefghij\x1f"
      "\"}",
      "{\"t\":\"0123456789abcdefghijklmnopqrstuvwxyz",
  };
  std::string ledger_text;
  std::vector<nlohmann::json> expected;
  // The general reader decides what is expected: a text it refuses, such as `{"ts":01}`, adds
  // nothing to `expected`, so the ledger reader has to skip that line for the counts to agree.
  for (const auto& t : texts) {
    ledger_text += t + "\n";
    if (auto v = base::parse_json(t)) expected.push_back(*v);
  }
  write(ledger_text);
  auto lines = read();
  ASSERT_TRUE(lines.has_value());
  ASSERT_EQ(lines->size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ((*lines)[i], expected[i]) << i;
    // Comparing the values is not enough, since nlohmann's `==` takes 1000 and 1000.0 as equal.
    // The dumps differ, so `1e3` read as an integer would be caught here.
    EXPECT_EQ((*lines)[i].dump(), expected[i].dump()) << i;  // the same number types too
  }
}

TEST_F(PendingLedgerTest, AMissingLedgerReadsEmptyAndAnUnreadableOneFails) {
  auto none = read();
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(exists("pending-injects.lock"));  // the lock file is created, the ledger is not
  EXPECT_FALSE(exists("pending-injects.jsonl"));

  write("{}\n");
  {
    // The plan lives in its own block so that the injected read error is gone before the FIFO
    // case, which has to fail for its own reason.
    platform::ScopedFaultPlan plan;
    plan.fail(platform::FileOp::Read, "pending-injects.jsonl", EIO);
    auto unreadable = read();
    ASSERT_FALSE(unreadable.has_value());
    EXPECT_EQ(unreadable.error().text(), "read pending ledger: " + base::os_error_text(EIO));
  }

  // A FIFO at the ledger fails at once instead of waiting for a writer.
  std::filesystem::remove(ledger());
  ASSERT_EQ(::mkfifo(ledger().c_str(), 0600), 0);
  // No other thread opens the FIFO for writing, so a plain blocking open would hang the test here.
  auto fifo = read();
  ASSERT_FALSE(fifo.has_value());
  EXPECT_EQ(fifo.error().text(), "read pending ledger: " + base::os_error_text(EINVAL));
}

// An append killed inside a Chinese character leaves bytes that are not UTF-8 on one line: that
// line is skipped like any torn line, the others are read, and the first rewrite drops it.
TEST_F(PendingLedgerTest, ALineCutInsideACharacterHidesOnlyItself) {
  // The text ends with one whole three-byte character and then `\xe6\x96`, the first two bytes of
  // another, with no closing quote or brace.
  const std::string torn = "{\"run\":\"9-1\",\"ticket\":\"cut\",\"text\":\"\xe4\xb8\xad\xe6\x96";
  write("{\"run\":\"9-1\",\"ticket\":\"a\"}\n" + torn +
        "\n{\"run\":\"9-1\",\"text\":\"\xe4\xb8\xad\",\"ticket\":\"b\"}\n");
  auto lines = read();
  ASSERT_TRUE(lines.has_value()) << lines.error().text();
  ASSERT_EQ(lines->size(), 2u);
  EXPECT_EQ(pending_entry_key((*lines)[0]), (InjectKey{"9-1", "a"}));
  EXPECT_EQ((*lines)[1]["text"], "\xe4\xb8\xad");

  auto removed = remove_pending_ledger_entries(ledger(), {{"9-1", "a"}});
  ASSERT_TRUE(removed.has_value()) << removed.error().text();
  EXPECT_TRUE(*removed);
  // The kept line was written with its members already in sorted order, so the rewrite gives back
  // the same bytes and only the first line and the torn one are missing.
  EXPECT_EQ(read_text(ledger()), "{\"run\":\"9-1\",\"text\":\"\xe4\xb8\xad\",\"ticket\":\"b\"}\n");
}

TEST_F(PendingLedgerTest, RemovalRewritesKeptLinesSortedAndDropsUnparsableOnes) {
  write(
      "{\"ts\":5,\"text\":\"keep\",\"run\":\"9-1\",\"kind\":\"idea\",\"ticket\":\"k\"}\n"
      "torn{\n"
      "\n"
      "{\"run\":\"9-1\",\"ticket\":\"gone\"}\n"
      "[1,2]");
  // One key that matches is enough for a rewrite; the absent key is no error.
  auto removed = remove_pending_ledger_entries(ledger(), {{"9-1", "gone"}, {"9-1", "absent"}});
  ASSERT_TRUE(removed.has_value()) << removed.error().text();
  EXPECT_TRUE(*removed);
  // `ts` moves from first place to last because members are written in sorted order. `[1,2]` has
  // no key that could match but did parse, so it is kept and gains the newline it lacked.
  EXPECT_EQ(read_text(ledger()),
            "{\"kind\":\"idea\",\"run\":\"9-1\",\"text\":\"keep\",\"ticket\":\"k\",\"ts\":5}\n[1,2]\n");
  EXPECT_FALSE(exists("pending-injects.jsonl.tmp"));

  // Keys none of which is there: nothing is written (a rewrite would give the ledger a new inode).
  struct stat before {};
  ASSERT_EQ(::stat(ledger().c_str(), &before), 0);
  auto none = remove_pending_ledger_entries(ledger(), {{"9-1", "other"}});
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(*none);
  struct stat after {};
  ASSERT_EQ(::stat(ledger().c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);

  // Removing the last parsed lines deletes the ledger even with a torn line left; the lock file
  // stays.
  write("{\"run\":\"9-1\",\"ticket\":\"k\"}\nto{rn");
  // The torn line does not count as content worth keeping: with no parsed line left the file is
  // deleted instead of being rewritten as empty.
  auto last = remove_pending_ledger_entries(ledger(), {{"9-1", "k"}});
  ASSERT_TRUE(last.has_value());
  EXPECT_TRUE(*last);
  EXPECT_FALSE(exists("pending-injects.jsonl"));
  EXPECT_TRUE(exists("pending-injects.lock"));

  // A ledger of only unparsable lines is never touched; a missing one is not created.
  write("\n  \ntorn");
  auto junk = remove_pending_ledger_entries(ledger(), {{"", ""}});
  ASSERT_TRUE(junk.has_value());
  EXPECT_FALSE(*junk);
  EXPECT_EQ(read_text(ledger()), "\n  \ntorn");
  std::filesystem::remove(ledger());
  auto missing = remove_pending_ledger_entries(ledger(), {{"", ""}});
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(exists("pending-injects.jsonl"));
}

TEST_F(PendingLedgerTest, FailuresLeaveTheLedgerAndFillOnlyAnEmptyFirstErrorSlot) {
  const std::string content = "{\"run\":\"9-1\",\"ticket\":\"a\"}\n{\"run\":\"9-1\",\"ticket\":\"b\"}\n";
  struct Case {
    platform::FileOp op;
    std::string path_part;
    InjectKeySet keys;
    std::string text;
  };
  // The first three rows break the rewrite at its write, flush and rename of the staging file. The
  // Unlink row names both keys, because only a removal that leaves no line deletes the ledger. The
  // last row fails before the ledger is opened at all.
  const std::vector<Case> cases = {
      {platform::FileOp::Write, "jsonl.tmp", {{"9-1", "a"}}, "rewrite pending ledger: "},
      {platform::FileOp::Fsync, "jsonl.tmp", {{"9-1", "a"}}, "rewrite pending ledger: "},
      {platform::FileOp::Rename, "jsonl.tmp", {{"9-1", "a"}}, "rewrite pending ledger: "},
      {platform::FileOp::Unlink, "pending-injects.jsonl", {{"9-1", "a"}, {"9-1", "b"}}, "remove pending ledger: "},
      {platform::FileOp::Open, "pending-injects.lock", {{"9-1", "a"}}, "lock pending ledger"},
  };
  // The ledger is written afresh for each case, and the same bytes must be there at the end,
  // whichever step failed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + std::string(platform::file_op_name(c.op)));
    write(content);
    std::optional<std::string> first;
    {
      platform::ScopedFaultPlan plan;
      plan.fail(c.op, c.path_part, EIO);
      // `first` starts out empty, so the failed call must fill it with the same text that it
      // returns.
      auto removed = remove_pending_ledger_entries(ledger(), c.keys, &first);
      ASSERT_FALSE(removed.has_value());
      EXPECT_TRUE(removed.error().text().starts_with(c.text)) << removed.error().text();
      ASSERT_TRUE(first.has_value());
      EXPECT_EQ(*first, removed.error().text());
      // A slot that holds a text keeps it.
      std::optional<std::string> kept = std::string("earlier");
      // The fault is still in force for this second call, which therefore fails too, this time
      // with a slot that is already taken.
      EXPECT_FALSE(remove_pending_ledger_entries(ledger(), c.keys, &kept).has_value());
      EXPECT_EQ(kept, "earlier");
    }
    EXPECT_EQ(read_text(ledger()), content);
  }
}

TEST_F(PendingLedgerTest, KeysStayRecordedAfterAFailedRemovalAndGoWithTheNextOne) {
  write("{\"run\":\"9-1\",\"ticket\":\"a\"}\n{\"run\":\"9-1\",\"ticket\":\"b\"}\n{\"run\":\"9-1\",\"ticket\":\"c\"}\n");
  // A registry local to the test is used, so nothing is left behind in the process-wide one.
  PendingRemovalRegistry registry;
  auto held = registry.lock();
  record_pending_removal(*held, ledger(), {"9-1", "a"});
  {
    platform::ScopedFaultPlan plan;
    plan.fail(platform::FileOp::Rename, "jsonl.tmp", EIO);
    // The removal only reads the set it is given. Dropping keys is a separate step for the caller,
    // which is why `a` is still recorded after this failure.
    EXPECT_FALSE(remove_pending_ledger_entries(ledger(), *pending_removal_set(*held, ledger())).has_value());
  }
  // The same ledger spelled differently names the same set.
  record_pending_removal(*held, dir_.path() + "//pending-injects.jsonl", {"9-1", "b"});
  ASSERT_NE(pending_removal_set(*held, ledger()), nullptr);
  // The count of 2 shows that the doubled slash made no second set: `b` joined the `a` left over
  // from the failed removal.
  EXPECT_EQ(pending_removal_set(*held, ledger())->size(), 2u);
  EXPECT_TRUE(inject_key_set_contains(*pending_removal_set(*held, ledger()), {"9-1", "a"}));
  EXPECT_FALSE(inject_key_set_contains(InjectKeySet{}, {"9-1", "a"}));
  auto removed = remove_pending_ledger_entries(ledger(), *pending_removal_set(*held, ledger()));
  ASSERT_TRUE(removed.has_value());
  // The set is taken only once the removal has succeeded. Taking it earlier would lose the keys if
  // the rewrite failed.
  auto taken = take_pending_removal(*held, ledger());
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->size(), 2u);
  EXPECT_EQ(pending_removal_set(*held, ledger()), nullptr);
  EXPECT_FALSE(take_pending_removal(*held, ledger()).has_value());
  EXPECT_EQ(read_text(ledger()), "{\"run\":\"9-1\",\"ticket\":\"c\"}\n");
}

TEST_F(PendingLedgerTest, WithoutItsFolderTheLockFails) {
  const std::string gone = dir_ / "missing/pending-injects.jsonl";
  // The mutex is held here as the file lock expects of its caller. The lock file would lie in the
  // missing folder, and the attempt must not create that folder.
  std::lock_guard lock(pending_ledger_mutex());
  EXPECT_FALSE(lock_pending_ledger(gone).has_value());
  EXPECT_FALSE(std::filesystem::exists(dir_ / "missing"));
}

// The default text mixes Chinese characters with ASCII, so appended lines carry multi-byte
// characters unless a test passes its own text.
PendingInjectRecord record(std::string ticket, std::string text = "中文 text") {
  return {"idea", "9-1", std::nullopt, std::move(text), std::move(ticket), 5};
}

TEST_F(PendingLedgerTest, AppendCreatesTheLedgerAndFlushesItAndItsFolder) {
  // No fault is set; the plan serves only to count and log the file operations of both appends.
  platform::ScopedFaultPlan plan;
  ASSERT_TRUE(append_pending_inject_record(ledger(), record("a")).has_value());
  EXPECT_EQ(read_text(ledger()), pending_inject_record_line(record("a")) + "\n");
  EXPECT_EQ(plan.calls(platform::FileOp::Fsync, "pending-injects.jsonl"), 1u);
  // A new file's name is stored in its folder, so flushing the file alone could still lose the
  // ledger in a crash. That is why creating it costs one folder flush.
  EXPECT_EQ(plan.calls(platform::FileOp::FsyncDir, dir_.path()), 1u);
  // The ledger is there now: the next append flushes the file only, and reads only its last byte.
  ASSERT_TRUE(append_pending_inject_record(ledger(), record("b")).has_value());
  EXPECT_EQ(plan.calls(platform::FileOp::FsyncDir), 1u);
  // The log covers both appends, so a total of 1 also means that the first append, with no earlier
  // bytes to look at, read none.
  uint64_t read_bytes = 0;
  for (const auto& call : plan.log()) {
    if (call.op == platform::FileOp::Read) read_bytes += call.bytes;
  }
  EXPECT_EQ(read_bytes, 1u);
  EXPECT_EQ(read_text(ledger()),
            pending_inject_record_line(record("a")) + "\n" + pending_inject_record_line(record("b")) + "\n");
}

TEST_F(PendingLedgerTest, AppendAfterATornLastLineStartsANewLine) {
  write("{\"run\":\"9-1\",\"ticket\":\"x\"}\n{\"run\":\"9-1\",\"tick");
  ASSERT_TRUE(append_pending_inject_record(ledger(), record("a")).has_value());
  // The append sees that the last byte is not a newline and writes one before its record. Without
  // it the record would join `"tick` on one unparsable line and be lost along with it.
  EXPECT_EQ(read_text(ledger()), "{\"run\":\"9-1\",\"ticket\":\"x\"}\n{\"run\":\"9-1\",\"tick\n" +
                                     pending_inject_record_line(record("a")) + "\n");
  auto lines = read();
  ASSERT_TRUE(lines.has_value());
  ASSERT_EQ(lines->size(), 2u);
  EXPECT_EQ(pending_entry_key((*lines)[1]), (InjectKey{"9-1", "a"}));
}

TEST_F(PendingLedgerTest, AppendWithoutItsFolderCreatesNothing) {
  const std::string gone = dir_ / "missing/pending-injects.jsonl";
  auto appended = append_pending_inject_record(gone, record("a"));
  ASSERT_FALSE(appended.has_value());
  // Locking is the first step of an append, so a missing folder shows up as a lock error and not
  // as a failure to open the ledger.
  EXPECT_EQ(appended.error().text(), "lock pending ledger");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "missing"));
}

TEST_F(PendingLedgerTest, AppendFailuresNameTheirStep) {
  struct Case {
    platform::FileOp op;
    bool ledger_there;
    std::string text;  // empty: the append succeeds
  };
  const std::vector<Case> cases = {
      {platform::FileOp::Open, true, "open pending ledger: "},
      {platform::FileOp::Write, true, "write pending ledger: "},
      {platform::FileOp::Fsync, true, "sync pending ledger: "},
      {platform::FileOp::FsyncDir, false, "sync pending ledger: "},
      {platform::FileOp::FsyncDir, true, ""},  // a ledger that was there needs no folder flush
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(platform::file_op_name(c.op)) + (c.ledger_there ? " present" : " created"));
    // The ledger is removed before each case, so `ledger_there` alone decides whether the append
    // finds a file or creates one.
    std::filesystem::remove(ledger());
    if (c.ledger_there) write("{}\n");
    platform::ScopedFaultPlan plan;
    // A folder flush is matched by the folder's path, the other operations by the ledger's name.
    // As that name ends in `.jsonl`, the Open fault does not hit `pending-injects.lock`, and the
    // error comes from the ledger itself.
    plan.fail(c.op, c.op == platform::FileOp::FsyncDir ? dir_.path() : "pending-injects.jsonl", EIO);
    auto appended = append_pending_inject_record(ledger(), record("a"));
    if (c.text.empty()) {
      EXPECT_TRUE(appended.has_value());
      continue;
    }
    ASSERT_FALSE(appended.has_value());
    EXPECT_EQ(appended.error().text(), c.text + base::os_error_text(EIO));
  }
  // Both locks were released on every failure.
  ASSERT_TRUE(std::unique_lock(pending_ledger_mutex(), std::try_to_lock).owns_lock());
}

TEST_F(PendingLedgerTest, AppendOntoAFifoFailsAtOnce) {
  ASSERT_EQ(::mkfifo(ledger().c_str(), 0600), 0);
  // Nothing reads from the FIFO, so an open that waited for a reader would never return.
  auto appended = append_pending_inject_record(ledger(), record("a"));
  ASSERT_FALSE(appended.has_value());
  EXPECT_TRUE(appended.error().text().starts_with("open pending ledger: ")) << appended.error().text();
}

TEST_F(PendingLedgerTest, AFailingFolderFlushAfterARewriteStillSucceeds) {
  write("{\"run\":\"9-1\",\"ticket\":\"a\"}\n{\"run\":\"9-1\",\"ticket\":\"b\"}\n");
  platform::ScopedFaultPlan plan;
  plan.fail(platform::FileOp::FsyncDir, {}, EIO);
  // The folder is flushed after the rename, when the new content is already in place. Reporting an
  // error at that point would tell the caller that the line is still there.
  auto removed = remove_pending_ledger_entries(ledger(), {{"9-1", "a"}});
  ASSERT_TRUE(removed.has_value()) << removed.error().text();
  EXPECT_TRUE(*removed);
  EXPECT_EQ(plan.calls(platform::FileOp::FsyncDir, dir_.path()), 1u);
  EXPECT_EQ(read_text(ledger()), "{\"run\":\"9-1\",\"ticket\":\"b\"}\n");
}

}  // namespace
}  // namespace scrivlane::bridge
