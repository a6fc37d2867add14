// The journal through the binary: after the hello and an open transition, a batch sent twice is
// in the journal once, and the provenance report and the diary count it.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "e2e_app.h"

namespace scrivlane::e2e {
namespace {

// Owns a temporary directory for one test: the constructor creates it and resolves links in its
// path, and the destructor deletes it with everything in it.
class JournalHome {
 public:
  JournalHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "scrivlane-journal-e2e-XXXXXX").string();
    path_ = std::filesystem::canonical(::mkdtemp(pattern.data())).string();
  }
  ~JournalHome() {
    // The error_code overload is used because an exception leaving a destructor would terminate
    // the test program.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(JournalE2e, ABatchSentTwiceIsJournalledOnceAndCountedByTheReports) {
  // Declared before app and so destroyed after it, which keeps the directory in place for as long
  // as the App object exists.
  JournalHome home;
  const std::string book = home.path() + "/Book.md";
  std::ofstream(book) << "# Book <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0A -->\nIntro.\n";
  // Both variables point into the temporary directory, so a lookup through them does not reach the
  // real user's files.
  App app({"HOME=" + home.path(), "XDG_DATA_HOME=" + home.path() + "/data"});
  const std::string run = app.connect();
  auto envelope = [&run](const json& caller, const json& payload) {
    return json{{"envelope", {{"caller", caller}, {"payload", payload}}}};
  };
  ASSERT_EQ(app.open(book)["tag"], "committed");

  const json caller = {
      {"kind", "ui"}, {"clientRun", run}, {"resource", {{"kind", "document-explicit"}, {"document", book}}}};
  const std::string node = "01HZZZZZZZZZZZZZZZZZZZZZ0A";
  // The event claims that "Int" was inserted at 0. Those are the first three characters of the
  // node's body "Intro.\n", which is what the provenance report below builds on.
  const json typed = {{"ev", "input"},
                      {"node", node},
                      {"src", "typed-self"},
                      {"ts", 1700000000000},
                      {"changes", json::array({{{"from", 0}, {"to", 0}, {"insert", "Int"}}})}};
  const json batch = {{"document", book}, {"batch", {{"id", "page-1"}, {"events", json::array({typed})}}}};
  app.send(invoke(3, "v2_document_mutation_append_journal", envelope(caller, batch)));
  EXPECT_EQ(app.response(3), (json{{"type", "response"}, {"id", 3}, {"ok", true}, {"value", {{"warning", nullptr}}}}));
  // The repeat gets the same null warning as the first send, so the reply does not reveal that
  // nothing was added; only the file shows it.
  app.send(invoke(4, "v2_document_mutation_append_journal", envelope(caller, batch)));
  EXPECT_EQ(app.response(4)["value"], (json{{"warning", nullptr}}));
  std::ifstream in(home.path() + "/Book.rv/journal.jsonl", std::ios::binary);
  const std::string journal(std::istreambuf_iterator<char>(in), {});
  // The open's own line (its post-commit journal flush) comes first, then the batch, once.
  const size_t first_end = journal.find('\n');
  // Without a newline first_end would be npos, and adding 1 below would wrap to 0 and compare the
  // whole file.
  ASSERT_NE(first_end, std::string::npos) << journal;
  const json open_line = json::parse(journal.substr(0, first_end));
  EXPECT_EQ(open_line["ev"], "open");
  EXPECT_EQ(open_line["postEffect"], true);
  const uint64_t open_ts = open_line["ts"].get<uint64_t>();
  // Everything after the first line is compared, so a second copy of the batch would fail here.
  // The keys are written in alphabetical order, not in the order they were sent.
  EXPECT_EQ(journal.substr(first_end + 1),
            "{\"changes\":[{\"from\":0,\"insert\":\"Int\",\"to\":0}],\"ev\":\"input\",\"node\":\"" + node +
                "\",\"src\":\"typed-self\",\"ts\":1700000000000}\n");

  // Only two of the eight origins vary in this test; the other six must be reported as zero.
  auto counts = [](uint64_t typed, uint64_t unknown) {
    return json{{"typedSelf", typed}, {"movedSelf", 0},       {"dictatedSelf", 0},   {"pastedAi", 0},
                {"pastedHuman", 0},   {"pastedReference", 0}, {"pastedExternal", 0}, {"unknown", unknown}};
  };
  app.send(invoke(5, "v2_document_mutation_read_provenance", envelope(caller, {{"document", book}})));
  const json report = app.response(5);
  ASSERT_EQ(report["ok"], true) << report.dump();
  // The body "Intro.\n" has 7 characters: 3 are covered by the typed event and the remaining 4
  // have no known origin. Segments exclude their end, so 0 to 3 and 3 to 7 meet without overlap.
  // firstTs comes from the batch although it is the second line, because its time is earlier than
  // the open's.
  EXPECT_EQ(
      report["value"],
      (json{{"nodes",
             {{{"node", node},
               {"counts", counts(3, 4)},
               {"current", 7},
               {"drift", 0},
               {"segments",
                {{{"from", 0}, {"to", 3}, {"tag", "typedSelf"}}, {{"from", 3}, {"to", 7}, {"tag", "unknown"}}}}},
              {{"node", "root"}, {"counts", counts(0, 0)}, {"current", 0}, {"drift", 0}, {"segments", json::array()}}}},
            {"lines", 2},
            {"badLines", 0},
            {"skippedEvents", 0},
            {"firstTs", 1700000000000},
            {"lastTs", open_ts}}));

  app.send(
      invoke(6, "v2_document_mutation_read_diary", envelope(caller, {{"document", book}, {"tzOffsetMinutes", 480}})));
  const json diary = app.response(6);
  ASSERT_EQ(diary["ok"], true) << diary.dump();
  // 1700000000000 ms is 22:13:20 UTC on 2023-11-14; adding 480 minutes gives 06:13:20 on the 15th,
  // hence the date. The open's line counts among the 2 lines but adds no day of its own.
  EXPECT_EQ(diary["value"], (json{{"days",
                                   {{{"date", "2023-11-15"},
                                     {"added", counts(3, 0)},
                                     {"deleted", 0},
                                     {"firstTs", 1700000000000},
                                     {"lastTs", 1700000000000},
                                     {"sessions", 1}}}},
                                  {"lines", 2},
                                  {"badLines", 0}}));
}

}  // namespace
}  // namespace scrivlane::e2e
