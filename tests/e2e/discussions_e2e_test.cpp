// Discussions through the binary: after the hello and an open, the list answers "[]" until a
// record is placed in the sidecar, then its summary; reading a discussion for a pane that never
// spawned answers "stale-pane".
#include <filesystem>
#include <fstream>

#include "e2e_app.h"

namespace scrivlane::e2e {
namespace {

// Opens a document in a temporary home, lists its discussions before and after a record is put on
// disk, then asks for that record from a pane without a spawn. The session number comes from the
// open's answer and goes into both the caller and the payloads. The inner scope ends the child
// before the folder is removed.
TEST(DiscussionsE2e, ListThenGetForAPaneThatNeverSpawned) {
  const TempFolder folder("scrivlane-discussions-e2e");
  const std::string& home = folder.path();
  const std::string book = home + "/Book.md";
  std::ofstream(book) << "# Book <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0A -->\nIntro.\n";
  {
    App app({"HOME=" + home, "XDG_DATA_HOME=" + home + "/data"});
    const std::string run = app.connect();
    const json opened = app.open(book);
    ASSERT_EQ(opened["tag"], "committed");
    const uint64_t session = opened["current"].get<uint64_t>();
    const json caller = {
        {"kind", "ui"}, {"clientRun", run}, {"resource", {{"kind", "document-current"}, {"session", session}}}};
    auto envelope = [&](const json& payload) { return e2e::envelope(caller, payload); };

    app.send(invoke(3, "v2_discussion_list_discussions", envelope({{"session", session}})));
    EXPECT_EQ(app.response(3)["value"], json::array());

    // The sidecar folder takes the document's stem: Book.md has Book.rv beside it. The record
    // appears while the binary runs, so the next list passes only if it sees files added after the
    // open.
    std::filesystem::create_directories(home + "/Book.rv/discussions");
    std::ofstream(home + "/Book.rv/discussions/d1.json")
        << R"({"id": "d1", "anchor": "01HZZZZZZZZZZZZZZZZZZZZZ0A", "anchor_title": "Book", "mode": "chat",)"
        << R"( "state": "open", "updated_at": "2026-01-01T00:00:00Z", "turns": [)"
        << R"({"role": "user", "text": "问", "ts": "2026-01-01T00:00:00Z"}]})";
    app.send(invoke(4, "v2_discussion_list_discussions", envelope({{"session", session}})));
    // The summary is not the stored record: keys turn to camel case, the array of one turn becomes
    // the count 1, and "live" is false as nothing was spawned.
    EXPECT_EQ(app.response(4)["value"], json::array({{{"id", "d1"},
                                                      {"anchor", "01HZZZZZZZZZZZZZZZZZZZZZ0A"},
                                                      {"anchorTitle", "Book"},
                                                      {"mode", "chat"},
                                                      {"state", "open"},
                                                      {"updatedAt", "2026-01-01T00:00:00Z"},
                                                      {"turns", 1},
                                                      {"summary", nullptr},
                                                      {"sources", json::array()},
                                                      {"live", false}}}));

    // "d1" exists and was just listed, so the refusal concerns the pane, not an unknown
    // discussion.
    app.send(invoke(
        5, "v2_discussion_get_discussion",
        envelope(
            {{"session", session}, {"paneInstance", {{"clientRun", run}, {"sequence", 1}}}, {"discussion", "d1"}})));
    const json got = app.response(5);
    EXPECT_EQ(got["ok"], false) << got.dump();
    EXPECT_EQ(got["error"], (json{{"code", "stale-pane"}})) << got.dump();
    app.quit();
  }
}

}  // namespace
}  // namespace scrivlane::e2e
