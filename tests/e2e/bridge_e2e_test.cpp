// The dictation bridge through the binary, as the companion program reaches it: Debian's curl
// with the token from "api.json", against the context, the inbox, the mask and the cursor; and the
// page claiming and completing what is offered at the cursor.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "e2e_app.h"

namespace scrivlane::e2e {
namespace {

// Drives the binary from two sides: curl speaks HTTP to the bridge, while the App pipe plays the
// page. The port and token come from the "api.json" that the binary writes under its HOME. A text
// aimed at the cursor keeps its HTTP request open until the page answers the ticket, so curl
// starts in the background, the offer is read from the pipe, the claim is sent, and curl's answer
// is collected last. Home, document and ledger share one temporary folder, so a second run in the
// same test finds what the first left behind.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Discovery {
  int port = 0;
  std::string token;
};

// Call it once the binary is up: a missing file reads as an empty string, on which json::parse
// throws. The path relies on App removing XDG_DATA_HOME from the child when a test does not set
// it.
Discovery discovery(const std::string& home) {
  const json file = json::parse(read_all(home + "/.local/share/com.velto.scrivlane/api.json"));
  return {file["port"].get<int>(), file["token"].get<std::string>()};
}

// One curl run in the background: the body lands in a file of its own folder.
class Curl {
 public:
  Curl(const Discovery& bridge, const std::string& dir, const std::string& method, const std::string& path,
       const std::string& body = {}) {
    // Shared by all Curl objects, so a request still running never has its body file overwritten
    // by the next one.
    static int counter = 0;
    const std::string body_file = dir + "/curl-body-" + std::to_string(++counter);
    // The -w format puts a newline and the status code after the body, which finish() splits off
    // again. The 20 s limit must stay above the roughly 5 s the bridge waits for the page.
    std::string command =
        "curl -sS --max-time 20 -o - -w '\\n%{http_code}' -H 'Authorization: Bearer " + bridge.token + "' ";
    if (method == "POST") {
      // The temporary stream closes at the end of this statement, so the body is complete on disk
      // before curl starts. Going through a file also keeps the JSON's quotes out of the shell
      // command.
      std::ofstream(body_file, std::ios::binary) << body;
      command += "-H 'Content-Type: application/json' --data-binary @" + body_file + " ";
    }
    command += "http://127.0.0.1:" + std::to_string(bridge.port) + path;
    pipe_ = popen(command.c_str(), "r");
  }
  // Waits for curl to end: the status and the answer's body.
  std::pair<int, json> finish() {
    std::string out;
    char chunk[4096];
    while (size_t n = fread(chunk, 1, sizeof chunk, pipe_)) out.append(chunk, n);
    // pclose reaps the shell; clearing the pointer keeps the destructor from closing it a second
    // time.
    pclose(pipe_);
    pipe_ = nullptr;
    // The last newline is the one from -w, so newlines inside the body do no harm: {"ok":true}, a
    // newline and 200 give the pair 200 and the parsed object. No output at all gives status 0,
    // and a body that is not JSON gives a discarded value instead of an exception.
    const size_t nl = out.rfind('\n');
    if (nl == std::string::npos) return {0, nullptr};
    return {std::stoi(out.substr(nl + 1)), json::parse(out.substr(0, nl), nullptr, false)};
  }
  ~Curl() {
    if (pipe_ != nullptr) pclose(pipe_);
  }

 private:
  FILE* pipe_ = nullptr;
};

// Session and revision are fixed at 1, which fits the first document opened in a run. With no
// document open the same envelope is answered with "stale-session".
json publish(const std::string& run, json context) {
  return {
      {"envelope",
       {{"caller", {{"kind", "ui"}, {"clientRun", run}, {"resource", {{"kind", "document-current"}, {"session", 1}}}}},
        {"payload", {{"session", 1}, {"revision", 1}, {"context", std::move(context)}}}}}};
}

// The page's answer to a delivery: the claim (or completion) with the ticket as capability.
json ticket_envelope(const std::string& run, const std::string& ticket, json payload) {
  return {
      {"envelope",
       {{"caller",
         {{"kind", "ui"}, {"clientRun", run}, {"resource", {{"kind", "external-current"}, {"capability", ticket}}}}},
        {"payload", std::move(payload)}}}};
}

// The ticket of the next "v2-inject-delivery" line.
std::string next_offer(App& app) {
  // Lines before the offer are dropped, so read any response still needed before calling this.
  const json offer = app.until([](const json& l) { return l["type"] == "event" && l["name"] == "v2-inject-delivery"; });
  return offer["frame"]["payload"]["ticket"].get<std::string>();
}

class BridgeE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/scrivlane-bridge-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    // Symlinks are resolved first because path_ is later compared, as text, with the path the
    // bridge reports.
    dir_ = std::filesystem::canonical(tmpl).string();
    home_ = dir_ + "/home";
    std::filesystem::create_directories(home_);
    path_ = dir_ + "/Book.md";
    // The markers give both headings known ids, so a test can name the node "One" by the id ending
    // in 0B.
    std::ofstream(path_) << "# Book <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0A -->\nIntro.\n"
                            "## One <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0B -->\nFirst body.\n";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string ledger() const { return home_ + "/.local/share/com.velto.scrivlane/pending-injects.jsonl"; }

  std::string dir_, home_, path_;
};

TEST_F(BridgeE2e, ServesTheContextFilesIntoTheInboxAndOffersTextAtTheCursor) {
  App app({"HOME=" + home_});
  const std::string run = app.connect();
  const Discovery bridge = discovery(home_);
  EXPECT_EQ(Curl(bridge, dir_, "GET", "/context").finish(), (std::pair<int, json>{200, {{"doc", nullptr}}}));

  app.open(path_);
  // The context effect runs after the transition's answer.
  std::pair<int, json> context;
  // Polls for about 10 s at 50 ms a step, plus curl's own time; if the document never shows up,
  // the check below fails with the last answer.
  for (int i = 0; i < 200; ++i) {
    context = Curl(bridge, dir_, "GET", "/context").finish();
    if (context.second != json{{"doc", nullptr}}) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(context.second, (json{{"doc", path_}}));

  // Ids 1 and 2 went to the hello and the open, so a test's own invokes start at 3.
  app.send(invoke(3, "v2_inject_publish_context", publish(run, {{"node", "01HZZZZZZZZZZZZZZZZZZZZZ0B"}})));
  EXPECT_EQ(app.response(3)["ok"], true);
  EXPECT_EQ(Curl(bridge, dir_, "GET", "/context").finish().second,
            (json{{"doc", path_}, {"node", "01HZZZZZZZZZZZZZZZZZZZZZ0B"}}));

  auto [inbox_status, inbox] =
      Curl(bridge, dir_, "POST", "/inject", R"({"text":"Dictated note","target":"inbox"})").finish();
  EXPECT_EQ(inbox_status, 200) << inbox.dump();
  EXPECT_EQ(inbox["ok"], true);
  ASSERT_TRUE(inbox["spark_id"].is_string()) << inbox.dump();
  // The inbox needs no page: the text is already in the document when curl has its answer, and the
  // returned spark id is the one in its marker.
  EXPECT_NE(read_all(path_).find("Dictated note <!-- rv:" + inbox["spark_id"].get<std::string>()), std::string::npos);

  EXPECT_EQ(Curl(bridge, dir_, "POST", "/mask", R"({"masked":true})").finish(),
            (std::pair<int, json>{200, {{"ok", true}}}));
  const json mask =
      app.until([](const json& l) { return l["type"] == "event" && l["name"] == "v2-inject-mask-state"; });
  EXPECT_EQ(mask["frame"]["scope"], (json{{"kind", "app"}}));
  EXPECT_EQ(mask["frame"]["payload"], (json{{"masked", true}}));

  // No claim is sent for this offer, so the bridge gives up by itself with 503. The clock starts
  // before curl does, so start-up can only lengthen the measured time, and 4.9 s is a lower bound.
  const auto start = std::chrono::steady_clock::now();
  Curl cursor(bridge, dir_, "POST", "/inject", R"({"text":"At the cursor","target":"cursor"})");
  // Matching both names makes a repeated mask event come back here and fail the name check, where
  // next_offer() would skip it.
  const json offer = app.until([](const json& l) {
    return l["type"] == "event" && (l["name"] == "v2-inject-delivery" || l["name"] == "v2-inject-mask-state");
  });
  EXPECT_EQ(offer["name"], "v2-inject-delivery");  // and no second mask line before it
  EXPECT_EQ(offer["frame"]["scope"], (json{{"kind", "external-current"}}));
  // The request gave neither source nor kind, so these are the bridge's defaults. Ticket "0" shows
  // that the inbox text before it used up no ticket.
  EXPECT_EQ(offer["frame"]["payload"],
            (json{{"text", "At the cursor"}, {"source", "dictated-self"}, {"kind", "idea"}, {"ticket", "0"}}));
  EXPECT_EQ(cursor.finish(), (std::pair<int, json>{503, {{"error", "the window did not answer"}}}));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4900));
  app.quit();
  // Reads to the end of output, so the child can finish writing before App's destructor kills
  // whatever still runs.
  while (app.next()) {
  }
}

TEST_F(BridgeE2e, ASecondRunKeepsTheToken) {
  std::string token;
  for (int round = 0; round < 2; ++round) {
    App app({"HOME=" + home_});
    app.connect();
    const Discovery bridge = discovery(home_);
    EXPECT_EQ(bridge.token.size(), 64u);
    // Round 0 only records the token; the comparison below has force in round 1, on the same home.
    if (round == 0) token = bridge.token;
    EXPECT_EQ(bridge.token, token);
    EXPECT_EQ(Curl(bridge, dir_, "GET", "/policy").finish(), (std::pair<int, json>{200, {{"session_active", false}}}));
    app.quit();
    while (app.next()) {
    }
  }
}

TEST_F(BridgeE2e, AHomeThatIsAFileShowsTheDialogAndTheContextStillAnswers) {
  const std::string file = dir_ + "/home-file";
  std::ofstream(file) << "x";
  App app({"HOME=" + file});
  // connect() would skip the dialog line while looking for the script, so the start is done by
  // hand here.
  const std::optional<json> ready = app.next();
  ASSERT_EQ(ready, (json{{"type", "ready"}}));
  const json dialog = app.until([](const json& l) { return l["type"] == "dialog"; });
  EXPECT_NE(dialog["message"].get<std::string>().find(
                ": cannot create the config directory: Not a directory (os error 20)\n\n"),
            std::string::npos)
      << dialog.dump();
  app.send(page_load("started"));
  app.send(page_load("finished"));
  const std::string run = delivered_client_run(app);
  app.send(invoke(1, "v2_lifecycle_client_hello",
                  {{"envelope", {{"caller", app_caller(run)}, {"payload", {{"clientRun", run}}}}}}));
  EXPECT_EQ(app.response(1)["ok"], true);
  // An answer of any kind shows the command is still served; the refusal comes from no document
  // being open.
  app.send(invoke(2, "v2_inject_publish_context", publish(run, json::object())));
  const json published = app.response(2);
  EXPECT_EQ(published["ok"], false);
  EXPECT_EQ(published["error"], (json{{"code", "stale-session"}})) << published.dump();
  app.quit();
  while (app.next()) {
  }
}

TEST_F(BridgeE2e, AClaimedTextIsInTheLedgerWhenTheCompanionHearsOkAndCompletionRemovesIt) {
  App app({"HOME=" + home_});
  const std::string run = app.connect();
  app.open(path_);
  const Discovery bridge = discovery(home_);

  Curl placed(bridge, dir_, "POST", "/inject", R"({"text":"Am Cursor 你好","target":"cursor"})");
  const std::string ticket = next_offer(app);
  app.send(invoke(3, "v2_inject_claim_inject", ticket_envelope(run, ticket, {{"ticket", ticket}, {"accept", true}})));
  const json claimed = app.response(3);
  EXPECT_EQ(claimed["ok"], true) << claimed.dump();
  EXPECT_EQ(claimed["value"], true) << claimed.dump();
  // Curl is collected before the ledger is read: its 200 promises that the entry is already on
  // disk.
  EXPECT_EQ(placed.finish(), (std::pair<int, json>{200, {{"ok", true}}}));
  const std::string text = read_all(ledger());
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.find('\n'), text.size() - 1) << text;  // exactly one line
  const json line = json::parse(text);
  EXPECT_EQ(line["ticket"], ticket);
  EXPECT_EQ(line["text"], "Am Cursor 你好");
  EXPECT_EQ(line["kind"], "idea");
  EXPECT_EQ(line["source"], "dictated-self");
  // For a child with pid 4321 the run starts with "4321-".
  EXPECT_TRUE(line["run"].get<std::string>().starts_with(std::to_string(app.pid()) + "-")) << line.dump();

  app.send(invoke(4, "v2_inject_complete_inject", ticket_envelope(run, ticket, {{"ticket", ticket}})));
  const json completed = app.response(4);
  EXPECT_EQ(completed["ok"], true) << completed.dump();
  EXPECT_EQ(completed["value"], nullptr) << completed.dump();
  EXPECT_FALSE(std::filesystem::exists(ledger()));

  // A refused claim answers false and releases curl with a message of its own, distinct from the
  // one for a page that stays silent.
  Curl refused(bridge, dir_, "POST", "/inject", R"({"text":"Not now","target":"cursor"})");
  const std::string second = next_offer(app);
  app.send(invoke(5, "v2_inject_claim_inject", ticket_envelope(run, second, {{"ticket", second}, {"accept", false}})));
  EXPECT_EQ(app.response(5)["value"], false);
  EXPECT_EQ(refused.finish(), (std::pair<int, json>{503, {{"error", "the window could not place the text"}}}));
  EXPECT_FALSE(std::filesystem::exists(ledger()));
  app.quit();
  while (app.next()) {
  }
}

TEST_F(BridgeE2e, AClaimNeverCompletedReachesTheInboxOfTheNextRun) {
  {
    App app({"HOME=" + home_});
    const std::string run = app.connect();
    app.open(path_);
    const Discovery bridge = discovery(home_);
    Curl placed(bridge, dir_, "POST", "/inject", R"({"text":"Left behind","target":"cursor"})");
    const std::string ticket = next_offer(app);
    app.send(invoke(3, "v2_inject_claim_inject", ticket_envelope(run, ticket, {{"ticket", ticket}, {"accept", true}})));
    EXPECT_EQ(app.response(3)["value"], true);
    EXPECT_EQ(placed.finish().first, 200);
    ::kill(app.pid(), SIGKILL);
    // Reaps the killed child, so the next run starts with it gone and the destructor does not
    // signal its pid again.
    app.wait_status();
  }
  EXPECT_EQ(read_all(path_).find("Left behind"), std::string::npos);
  // The same home brings the ledger back, and the same document gives the orphaned text an inbox
  // to go to.
  App app({"HOME=" + home_});
  app.connect();
  app.open(path_);
  // The orphan flush runs after the open transition's answer.
  bool filed = false;
  for (int i = 0; i < 200 && !filed; ++i) {
    filed = read_all(path_).find("Left behind <!-- rv:") != std::string::npos;
    if (!filed) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(filed) << read_all(path_);
  app.quit();
  while (app.next()) {
  }
}

}  // namespace
}  // namespace scrivlane::e2e
