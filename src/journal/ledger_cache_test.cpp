#include "journal/ledger_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "journal/journal_append.h"
#include "journal/own_journal_appends.h"
#include "platform/fault_plan.h"
#include "platform/testing/temp_dir.h"

namespace scrivlane::journal {
namespace {

using platform::FileOp;
using platform::ScopedFaultPlan;
using platform::testing::TempDir;

// The fold of a test reader: every line it was given, in order.
struct Lines {
  std::vector<std::string> lines;
};

class LedgerCacheTest : public ::testing::Test {
 protected:
  LedgerCacheTest() : sidecar_(dir_ / "book.scrivlane"), journal_(sidecar_ + "/journal.jsonl") {
    std::filesystem::create_directory(sidecar_);
  }

  // The reply: the lines folded, joined by "|"; and how many lines the fold saw in this read.
  base::OsResult<std::string> read(LedgerCache<Lines>& cache, int64_t parameter = 0) {
    folded_ = 0;
    return read_journal_incremental(
        cache, journal_, parameter, [] { return Lines{}; },
        [this](Lines& s, std::string_view line) {
          ++folded_;
          s.lines.emplace_back(line);
        },
        [](const Lines& s) {
          std::string out;
          for (const std::string& l : s.lines) out += (out.empty() ? "" : "|") + l;
          return out;
        });
  }

  // Appends as this process's journal appender does, noting the file's stamps around the write.
  void append(std::string_view bytes) {
    auto file = platform::open_file(journal_, O_WRONLY | O_APPEND);
    ASSERT_TRUE(file);
    auto before = journal_stamp(*file);
    ASSERT_TRUE(platform::write_all(*file, bytes));
    auto after = journal_stamp(*file);
    ASSERT_TRUE(before && after);
    note_own_journal_append(*before, *after);
  }
  // Appends as another process would.
  void foreign_append(std::string_view bytes) { std::ofstream(journal_, std::ios::binary | std::ios::app) << bytes; }
  void write(std::string_view bytes) { std::ofstream(journal_, std::ios::binary | std::ios::trunc) << bytes; }

  // Bytes read from the journal through the seam during `fn`.
  template <class Fn>
  uint64_t bytes_read(Fn&& fn) {
    ScopedFaultPlan plan;
    fn();
    uint64_t n = 0;
    for (const auto& call : plan.log()) {
      if (call.op == FileOp::Read && call.path.find("journal.jsonl") != std::string::npos) n += call.bytes;
    }
    return n;
  }

  TempDir dir_;
  std::string sidecar_;
  std::string journal_;
  int folded_ = 0;
};

TEST_F(LedgerCacheTest, AMissingJournalIsEmptyAndCreatesNothing) {
  LedgerCache<Lines> cache;
  std::filesystem::remove(sidecar_);
  EXPECT_EQ(read(cache), "");
  EXPECT_FALSE(std::filesystem::exists(sidecar_));
  EXPECT_FALSE(cache.slot.lock()->has_value());

  std::filesystem::create_directory(sidecar_);
  EXPECT_EQ(read(cache), "");
  EXPECT_FALSE(std::filesystem::exists(journal_));
  EXPECT_FALSE(cache.slot.lock()->has_value());

  // A zero-byte journal is stored with offset 0 and the digest of nothing, twice.
  write("");
  EXPECT_EQ(read(cache), "");
  auto slot = cache.slot.lock();
  ASSERT_TRUE(slot->has_value());
  EXPECT_EQ((*slot)->offset, 0u);
  EXPECT_EQ((*slot)->head_digest, base::sha256(""));
  EXPECT_EQ((*slot)->tail_digest, base::sha256(""));
}

TEST_F(LedgerCacheTest, GrowthIsFoldedOnceAndAnUnchangedJournalReadsOnlyTheWindows) {
  LedgerCache<Lines> cache;
  write("a\nb\r\nc\rd\n");
  EXPECT_EQ(read(cache), "a|b|c\rd");  // one carriage return before the line feed is dropped
  EXPECT_EQ(folded_, 3);

  const uint64_t unchanged = bytes_read([&] { EXPECT_EQ(read(cache), "a|b|c\rd"); });
  EXPECT_EQ(folded_, 0);
  EXPECT_EQ(unchanged, 2 * 9u);  // both windows are the whole 9 bytes consumed

  // A last line without its line feed is in the reply, not in the stored state.
  append("e");
  EXPECT_EQ(read(cache), "a|b|c\rd|e");
  EXPECT_EQ(folded_, 1);
  EXPECT_EQ((*cache.slot.lock())->offset, 9u);
  append("f\ng\n");
  EXPECT_EQ(read(cache), "a|b|c\rd|ef|g");
  EXPECT_EQ(folded_, 2);
  EXPECT_EQ((*cache.slot.lock())->state.lines.size(), 5u);
}

TEST_F(LedgerCacheTest, RandomSplitsAndAppendsAnswerAsOneFullReadAndReadOnlyWhatGrew) {
  std::mt19937 rng(20261227);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    auto random_lines = [&](size_t bytes) {
      std::string out;
      while (out.size() < bytes) {
        std::string line(1 + rng() % 300, 'x');
        line[0] = static_cast<char>('a' + rng() % 26);
        out += line + (rng() % 4 == 0 ? "\r\n" : "\n");
      }
      return out;
    };
    const std::string first = random_lines(rng() % 2 == 0 ? rng() % 4096 : 4096 + rng() % 20000);
    const std::string more = random_lines(rng() % 2 == 0 ? 1 + rng() % 4095 : 4096 + rng() % 20000);
    const std::string tail = rng() % 2 == 0 ? "" : "partial";
    LedgerCache<Lines> cache;
    write(first);
    ASSERT_TRUE(read(cache));
    append(more + tail);
    const uint64_t w = std::min<uint64_t>(first.size(), kLedgerWindow);
    base::OsResult<std::string> incremental;
    const uint64_t n = bytes_read([&] { incremental = read(cache); });
    EXPECT_EQ(n, 2 * w + more.size() + tail.size());
    LedgerCache<Lines> fresh;
    EXPECT_EQ(incremental, read(fresh));
    // Reading again after the growth folds nothing new and still answers the same.
    EXPECT_EQ(read(cache), incremental);
    EXPECT_EQ(folded_, tail.empty() ? 0 : 1);
  }
}

TEST_F(LedgerCacheTest, AJournalOfManyChunksIsReadOnceAndFoldedAsAWhole) {
  std::mt19937 rng(20261228);
  std::string text;
  std::vector<std::string> expected;
  auto add_line = [&](std::string line) {
    text += line + (rng() % 3 == 0 ? "\r\n" : "\n");
    expected.push_back(std::move(line));
  };
  auto add_lines_to = [&](uint64_t size) {
    while (text.size() < size) add_line(std::string(1 + rng() % 700, static_cast<char>('a' + rng() % 26)));
  };
  add_lines_to(kLedgerChunk + 1000);
  add_line(std::string(kLedgerChunk + 100, 'L'));  // longer than a chunk
  add_lines_to(3 * kLedgerChunk);
  write(text + "partial");
  auto joined = [](const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += (out.empty() ? "" : "|") + l;
    return out;
  };

  LedgerCache<Lines> cache;
  base::OsResult<std::string> first;
  EXPECT_EQ(bytes_read([&] { first = read(cache); }), text.size() + 7);
  EXPECT_EQ(first, joined(expected) + "|partial");
  {
    auto slot = cache.slot.lock();
    ASSERT_TRUE(slot->has_value());
    EXPECT_EQ((*slot)->offset, text.size());
    EXPECT_EQ((*slot)->head_digest, base::sha256(std::string_view(text).substr(0, kLedgerWindow)));
    EXPECT_EQ((*slot)->tail_digest, base::sha256(std::string_view(text).substr(text.size() - kLedgerWindow)));
  }

  // The growth is folded on the stored state, as a fresh read of the whole journal folds it.
  append("\nmore\n");
  expected.push_back("partial");
  expected.push_back("more");
  const uint64_t n = bytes_read([&] { EXPECT_EQ(read(cache), joined(expected)); });
  EXPECT_EQ(n, 2 * kLedgerWindow + 13);
  EXPECT_EQ(folded_, 2);
  LedgerCache<Lines> fresh;
  EXPECT_EQ(read(fresh), read(cache));
}

// Changes the byte at 7000 of the journal in place, its size unchanged, and sets its modification
// time a second past what it was: a clock too coarse to tell the write from the read before it
// must not hide it (the change time, which no one can set, may still read as before).
void rewrite_middle(const std::string& journal) {
  struct stat before {};
  ASSERT_EQ(::stat(journal.c_str(), &before), 0);
  {
    std::fstream f(journal, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(7000);
    f << "y";
  }
  const struct timespec times[2] = {{0, UTIME_OMIT}, {before.st_mtim.tv_sec + 1, before.st_mtim.tv_nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, journal.c_str(), times, 0), 0);
}

TEST_F(LedgerCacheTest, AReplacedShortenedOrRewrittenJournalIsReadAgain) {
  const std::string big(5000, 'x');
  struct Case {
    const char* name;
    std::function<void(const std::string& journal)> change;
    bool reread;
  };
  const Case cases[] = {
      {"another file",
       [](const std::string& journal) {
         std::string other = journal + ".new";
         std::ofstream(other, std::ios::binary)
             << "h" + std::string(5000, 'x') + "\nm" + std::string(5000, 'x') + "\nt" + std::string(5000, 'x') + "\n";
         std::filesystem::rename(other, journal);
       },
       true},
      {"shortened", [](const std::string& journal) { std::filesystem::resize_file(journal, 100); }, true},
      {"head changed",
       [](const std::string& journal) {
         std::fstream f(journal, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(1);
         f << "y";
       },
       true},
      {"tail changed",
       [](const std::string& journal) {
         std::fstream f(journal, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(15000);
         f << "y";
       },
       true},
      {"middle changed", rewrite_middle, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write("h" + big + "\nm" + big + "\nt" + big + "\n");
    LedgerCache<Lines> cache;
    ASSERT_TRUE(read(cache));
    c.change(journal_);
    ASSERT_TRUE(read(cache));
    EXPECT_EQ(folded_ > 0, c.reread);
  }

  // Another parameter reads again from the start.
  LedgerCache<Lines> cache;
  write("a\n");
  ASSERT_TRUE(read(cache, 60));
  ASSERT_TRUE(read(cache, -60));
  EXPECT_EQ(folded_, 1);
  // A doubled separator names the same journal.
  std::string spelled = journal_;
  spelled.insert(spelled.rfind('/'), "/");
  folded_ = 0;
  auto again = read_journal_incremental(
      cache, spelled, -60, [] { return Lines{}; }, [this](Lines&, std::string_view) { ++folded_; },
      [](const Lines& s) { return s.lines.size(); });
  EXPECT_EQ(again, 1u);
  EXPECT_EQ(folded_, 0);
}

TEST_F(LedgerCacheTest, OnlyOwnAppendsKeepTheFold) {
  const std::string big(5000, 'x');
  const std::string text = "h" + big + "\nm" + big + "\nt" + big + "\n";
  write(text);
  LedgerCache<Lines> cache;
  ASSERT_TRUE(read(cache));
  append("a\n");
  ASSERT_TRUE(read(cache));
  EXPECT_EQ(folded_, 1);

  // Rewritten in place in its middle (size and both windows as they were), then appended to by
  // this process: the old fold is not answered.
  rewrite_middle(journal_);
  append("b\n");
  auto reread = read(cache);
  ASSERT_TRUE(reread);
  EXPECT_EQ(folded_, 5);
  EXPECT_NE(reread->find('y'), std::string::npos);

  // Another process's append is read again from the start; the own appends after it are not.
  foreign_append("c\n");
  ASSERT_TRUE(read(cache));
  EXPECT_EQ(folded_, 6);
  append("d\n");
  append("e\n");
  ASSERT_TRUE(read(cache));
  EXPECT_EQ(folded_, 2);
  // A foreign append between two own appends breaks their run.
  append("f\n");
  foreign_append("g\n");
  append("h\n");
  ASSERT_TRUE(read(cache));
  EXPECT_EQ(folded_, 11);

  // The journal's appender notes its appends: a reader of its journal folds only what it added.
  const std::string document = dir_ / "novel.md";
  const std::string novel_journal = dir_ / "novel.rv/journal.jsonl";
  const nlohmann::json event = {{"ev", "input"}, {"node", "a"}};
  ASSERT_TRUE(append_journal_jsonl(document, std::span(&event, 1)));
  auto lines_of = [&] {
    folded_ = 0;
    return read_journal_incremental(
        cache, novel_journal, 0, [] { return Lines{}; },
        [this](Lines& s, std::string_view line) {
          ++folded_;
          s.lines.emplace_back(line);
        },
        [](const Lines& s) { return s.lines.size(); });
  };
  EXPECT_EQ(lines_of(), 1u);
  EXPECT_EQ(folded_, 1);
  ASSERT_TRUE(append_journal_jsonl(document, std::vector<nlohmann::json>{event, event}));
  EXPECT_EQ(lines_of(), 3u);
  EXPECT_EQ(folded_, 2);
  std::ofstream(novel_journal, std::ios::binary | std::ios::app) << "{}\n";
  EXPECT_EQ(lines_of(), 4u);
  EXPECT_EQ(folded_, 4);
}

TEST_F(LedgerCacheTest, FailuresAnswerAtOnceAndLeaveTheCacheEmpty) {
  LedgerCache<Lines> cache;
  write("a\nb\n");
  ASSERT_TRUE(read(cache));
  {
    ScopedFaultPlan plan;
    plan.fail(FileOp::Read, "journal.jsonl");
    auto failed = read(cache);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "Input/output error (os error 5)");
  }
  EXPECT_FALSE(cache.slot.lock()->has_value());

  // What stands at the journal's path that is not a regular file fails at once, unread.
  std::filesystem::remove(journal_);
  ASSERT_EQ(::mkfifo(journal_.c_str(), 0600), 0);
  auto fifo = read(cache);
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().text(), "not a regular file");
  std::filesystem::remove(journal_);
  std::filesystem::create_symlink("/dev/zero", journal_);
  auto zero = read(cache);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().text(), "Too many levels of symbolic links (os error 40)");
  std::filesystem::remove(journal_);
  std::ofstream(dir_ / "elsewhere.jsonl") << "x\n";
  std::filesystem::create_symlink(dir_ / "elsewhere.jsonl", journal_);
  EXPECT_FALSE(read(cache));
  EXPECT_FALSE(cache.slot.lock()->has_value());

  // A linked sidecar folder is not followed either.
  std::filesystem::remove(journal_);
  std::filesystem::rename(sidecar_, dir_ / "real");
  std::filesystem::create_directory_symlink(dir_ / "real", sidecar_);
  write("a\n");
  EXPECT_FALSE(read(cache));
}

TEST_F(LedgerCacheTest, AFoldThatThrowsPoisonsTheCacheAndTheNextReadStartsOver) {
  LedgerCache<Lines> cache;
  write("a\n");
  ASSERT_TRUE(read(cache));
  append("b\n");
  EXPECT_THROW(
      read_journal_incremental(
          cache, journal_, 0, [] { return Lines{}; },
          [](Lines&, std::string_view) { throw std::runtime_error("fold failed"); }, [](const Lines&) { return 0; }),
      std::runtime_error);
  EXPECT_TRUE(cache.slot.is_poisoned());
  EXPECT_EQ(read(cache), "a|b");
  EXPECT_EQ(folded_, 2);
  EXPECT_FALSE(cache.slot.is_poisoned());
}

TEST(LedgerDigestTest, WindowsOfTheConsumedBytes) {
  EXPECT_EQ(journal_prefix_digest("ab", 4, "cdef"), base::sha256("abcd"));
  EXPECT_EQ(journal_prefix_digest("ab", 4, "c"), base::sha256("abc"));
  EXPECT_EQ(journal_suffix_digest("abcd", "ef", 4), base::sha256("cdef"));
  EXPECT_EQ(journal_suffix_digest("ab", "cdefg", 4), base::sha256("defg"));
  EXPECT_EQ(journal_suffix_digest("a", "b", 4), base::sha256("ab"));
}

}  // namespace
}  // namespace scrivlane::journal
