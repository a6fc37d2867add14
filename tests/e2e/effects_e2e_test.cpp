// The post-commit effects through the binary: an open rescues an orphaned dictation from the
// pending-inject ledger into the inbox and journals itself, a foreign write is announced by the
// watcher the open bound, and the close journals itself too.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "e2e_app.h"

namespace scrivlane::e2e {
namespace {

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string, so journal_lines then returns no lines instead of failing.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// json::parse throws on a line that is not complete JSON, which ends the test that asked.
std::vector<json> journal_lines(const std::string& path) {
  std::vector<json> out;
  std::istringstream in(read_all(path));
  for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
  return out;
}

// The id of a process that has ended (and been reaped).
pid_t ended_process() {
  // The child leaves through _exit so that it runs none of the test process's exit handlers and
  // flushes none of its copied buffers. Without the waitpid it would stay a zombie, whose id still
  // counts as existing.
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

// SetUp puts the book and the data folder on disk before a test starts the app. run_ is empty
// until the test stores the result of connect() in it, and request() and envelope() both read it,
// so they may be called only after that.
class EffectsE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/scrivlane-effects-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    // Links are resolved here because the test later compares path_ as text with the path the app
    // reports.
    dir_ = std::filesystem::canonical(tmpl).string();
    path_ = dir_ + "/Book.md";
    std::ofstream(path_) << "# Book <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0A -->\nIntro.\n"
                            "## One <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0B -->\nFirst body.\n";
    app_folder_ = dir_ + "/data/com.velto.scrivlane";
    std::filesystem::create_directories(app_folder_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  json request(uint64_t sequence, json expected, json target) const {
    return transition_request(run_, sequence, std::move(expected), std::move(target));
  }
  json envelope(json payload) const { return {{"envelope", {{"caller", app_caller(run_)}, {"payload", payload}}}}; }
  // A refused call is recorded and the test goes on; if the answer has no value, the result is
  // null.
  json value_of(App& app, int id) {
    json r = app.response(id);
    EXPECT_EQ(r["ok"], true) << r.dump();
    return r["value"];
  }

  std::string dir_;
  std::string path_;
  std::string app_folder_;
  std::string run_;
};

TEST_F(EffectsE2e, OpenRescuesAnOrphanJournalsWatchesAndCloseJournals) {
  const std::string ledger = app_folder_ + "/pending-injects.jsonl";
  // The run starts with the id of a process that has already ended, which makes the entry an
  // orphan. It is written before the app starts, so the open finds it waiting.
  std::ofstream(ledger) << json{{"kind", "question"},
                                {"run", std::to_string(ended_process()) + "-1700000000000000000"},
                                {"text", "Where did the key go"},
                                {"ticket", "t-1"},
                                {"ts", 1700000000000}}
                               .dump()
                        << "\n";

  // app_folder_ lies below this directory, which is how the app comes to read the ledger written
  // above.
  App app({"XDG_DATA_HOME=" + dir_ + "/data"});
  run_ = app.connect();

  app.send(invoke(2, "v2_lifecycle_transition",
                  envelope({{"request", request(1, nullptr, {{"kind", "open"}, {"path", path_}})}})));
  // The reply and the orphan's snapshot, in whichever order they come.
  json changed;
  json reply;
  // If several snapshots arrive before the reply, the last one is kept. The ASSERT ends the wait
  // when the output ends and guards the dereferences after it.
  while (changed.is_null() || reply.is_null()) {
    auto line = app.next();
    ASSERT_TRUE(line.has_value()) << "the open's reply or its snapshot did not come";
    if ((*line)["type"] == "event" && (*line)["name"] == "v2-document-snapshot-changed") changed = *line;
    if ((*line)["type"] == "response" && (*line)["id"] == 2) reply = *line;
  }
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  const json opened = reply["value"];
  EXPECT_EQ(opened["tag"], "committed");
  EXPECT_EQ(opened["warnings"], json::array()) << opened.dump();
  const uint64_t session = opened["current"].get<uint64_t>();

  const json& nodes = changed["frame"]["payload"]["nodes"];
  std::string inbox;
  for (const json& n : nodes) {
    if (n.contains("role") && n["role"] == "inbox") inbox = n["id"];
  }
  ASSERT_FALSE(inbox.empty()) << changed.dump();
  bool found = false;
  for (const json& n : nodes) {
    // A node without a parent yields the empty string here, which cannot match because inbox was
    // checked to be non-empty.
    found |= n["title"] == "\xEF\xBC\x9FWhere did the key go" && n.value("parent", "") == inbox;
  }
  EXPECT_TRUE(found) << changed.dump();
  EXPECT_FALSE(std::filesystem::exists(ledger));

  const std::string journal = dir_ + "/Book.rv/journal.jsonl";
  // The file is read again on each call, so the check after the close sees lines added since the
  // open. The operation must match in both run and sequence.
  auto has_line = [&](const std::string& ev, uint64_t sequence) {
    for (const json& l : journal_lines(journal)) {
      if (l["ev"] == ev && l["postEffect"] == true && l["node"] == "root" &&
          l["operation"] == json{{"clientRun", run_}, {"sequence", sequence}}) {
        return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(has_line("open", 1)) << read_all(journal);

  // A foreign write is announced by the watcher the open bound.
  {
    std::ofstream(path_ + ".other") << "# Book\nWritten by another program.\n";
    // The rename swaps in a complete file under the same name, so the watcher has to notice a
    // replaced file and not just a write into the old one.
    std::filesystem::rename(path_ + ".other", path_);
  }
  const json external =
      app.until([](const json& l) { return l["type"] == "event" && l["name"] == "v2-document-external-change"; });
  EXPECT_EQ(external["frame"]["payload"]["document"], path_);

  app.send(invoke(3, "v2_lifecycle_transition", envelope({{"request", request(2, session, {{"kind", "close"}})}})));
  const json closed = value_of(app, 3);
  EXPECT_EQ(closed["tag"], "committed") << closed.dump();
  EXPECT_EQ(closed["warnings"], json::array()) << closed.dump();
  // The file now holds another program's text, so the close reports a recovery copy as the place
  // where the document was kept, not the source file.
  EXPECT_EQ(closed["disposition"]["receipt"]["document"]["sink"], "verified-recovery") << closed.dump();
  const json bundle = closed["disposition"]["receipt"]["recoveryBundle"];
  ASSERT_TRUE(bundle.is_object()) << closed.dump();
  // The whole bundle is searched as text, so the check does not depend on which field holds the
  // path.
  EXPECT_NE(bundle.dump().find(dir_ + "/Book.rv/discarded/"), std::string::npos) << bundle.dump();
  EXPECT_TRUE(has_line("close", 2)) << read_all(journal);
}

}  // namespace
}  // namespace scrivlane::e2e
