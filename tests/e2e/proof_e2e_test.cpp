// Proofreading through the binary: the check of a pure caller, the table reload after the hello.
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "e2e_app.h"

namespace scrivlane::e2e {
namespace {

// A fresh HOME for the child, so that no confusion file of the machine's user is read.
class ProofHome {
 public:
  // mkdtemp writes the final name over the X characters, so it needs the string's own writable
  // buffer; path_ takes a copy of the result.
  ProofHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "scrivlane-proof-e2e-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  // The error_code overload reports a failed removal without throwing out of the destructor.
  ~ProofHome() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(ProofE2e, APureCheckAnswersTheSortedFindingsOfEverySegment) {
  // Declared before the app, so it is destroyed after it and the folder outlives the App object.
  ProofHome home;
  App app({"HOME=" + home.path()});
  // There is no connect() here: a pure caller carries no client run, so the test reads the ready
  // line itself and sends its request without a hello.
  EXPECT_EQ(app.next(), (json{{"type", "ready"}}));
  // The segment at offset 20 comes first on purpose. The findings must still come out ordered by
  // position, with the one from the segment at 0 in front.
  const json request = {{"segments", json::array({{{"from", 20}, {"text", "I recieve it"}},
                                                  {{"from", 0}, {"text", "我们做为作者，诺曼底登陆"}}})},
                        {"ignore", json::array()},
                        {"buffer", {{"session", 1}, {"node", "n"}, {"revision", 0}}}};
  app.send(invoke(1, "v2_proof_check_proof",
                  {{"envelope", {{"caller", {{"kind", "pure"}}}, {"payload", {{"request", request}}}}}}));
  const json answer = app.response(1);
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  const json& findings = answer["value"];
  ASSERT_EQ(findings.size(), 2u) << findings.dump();
  // Offsets count characters, not UTF-8 bytes: two characters precede the word, so it runs from 2
  // to 4, where bytes would give 6 to 12.
  EXPECT_EQ(findings[0], (json{{"from", 2},
                               {"to", 4},
                               {"text", "做为"},
                               {"kind", "zh"},
                               {"suggestions", {"作为"}},
                               {"note", "作为 = 当作"},
                               {"key", "zh:做为"}}));
  // The word starts 2 characters into a segment at 20 and has 7 letters: 20 + 2 = 22, and 22 + 7 =
  // 29.
  EXPECT_EQ(findings[1]["from"], 22);
  EXPECT_EQ(findings[1]["to"], 29);
  EXPECT_EQ(findings[1]["kind"], "spell");
  EXPECT_EQ(findings[1]["key"], "spell:recieve");
  // Only the presence of the right word is required; the other guesses and their order are left
  // open.
  const json& guesses = findings[1]["suggestions"];
  EXPECT_NE(std::find(guesses.begin(), guesses.end(), "receive"), guesses.end()) << guesses.dump();
}

TEST(ProofE2e, AfterTheHelloAReloadAnswersNull) {
  ProofHome home;
  App app({"HOME=" + home.path()});
  const std::string run = app.connect();
  // An empty array is accepted as the payload of this command, which takes no arguments.
  app.send(invoke(2, "v2_proof_reload_proof_tables",
                  {{"envelope", {{"caller", app_caller(run)}, {"payload", json::array()}}}}));
  EXPECT_EQ(app.response(2), (json{{"type", "response"}, {"id", 2}, {"ok", true}, {"value", nullptr}}));
  // The hello does not open the command to everyone: a pure caller names no client run and is
  // turned away even after it.
  app.send(invoke(3, "v2_proof_reload_proof_tables",
                  {{"envelope", {{"caller", {{"kind", "pure"}}}, {"payload", json::object()}}}}));
  EXPECT_EQ(app.response(3)["error"], (json{{"code", "stale-client"}}));
}

TEST(ProofE2e, AfterAnOpenTransitionTheIgnoreListIsAddedToAndLoaded) {
  ProofHome home;
  // Symlinks in the temporary path are resolved once, so the environment, the document and the
  // files beside it all use the same form of the path.
  const std::string dir = std::filesystem::canonical(home.path()).string();
  const std::string book = dir + "/Book.md";
  std::ofstream(book) << "# Book <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0A -->\nIntro.\n";
  App app({"HOME=" + dir, "XDG_DATA_HOME=" + dir + "/data"});
  const std::string run = app.connect();
  auto envelope = [&run](const json& caller, const json& payload) {
    return json{{"envelope", {{"caller", caller}, {"payload", payload}}}};
  };
  ASSERT_EQ(app.open(book)["tag"], "committed");

  const json caller = {
      {"kind", "ui"}, {"clientRun", run}, {"resource", {{"kind", "document-explicit"}, {"document", book}}}};
  // The caller's resource and the payload both name the document by the same path; no session
  // number is involved.
  app.send(invoke(3, "v2_proof_add_proof_ignore",
                  envelope(caller, {{"document", book}, {"keys", {"zh:做为", "spell:teh"}}})));
  // The keys were sent with "zh:" first and come back sorted. Two plain strings in braces make a
  // JSON array here, not an object.
  EXPECT_EQ(app.response(3)["value"], (json{"spell:teh", "zh:做为"}));
  app.send(invoke(4, "v2_proof_load_proof_ignore", envelope(caller, {{"document", book}})));
  EXPECT_EQ(app.response(4)["value"], (json{"spell:teh", "zh:做为"}));
  std::ifstream in(dir + "/Book.rv/proof-ignore.json", std::ios::binary);
  // Pins the exact bytes: two-space indentation, Chinese text unescaped and no newline at the end.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "[\n  \"spell:teh\",\n  \"zh:做为\"\n]");
}

}  // namespace
}  // namespace scrivlane::e2e
