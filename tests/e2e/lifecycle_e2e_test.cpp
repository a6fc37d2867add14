// Lifecycle operations through the binary: open, replay, status, acknowledgement, close and a
// refused open, as the page drives them.
#include <filesystem>
#include <fstream>

#include "e2e_app.h"

namespace scrivlane::e2e {
namespace {

// Declared ahead because the test uses it before its definition at the end of the namespace.
std::string sha256_of_file(const std::string& path);

// Each test gets its own directory with a two-node book. run_ must be filled from connect() before
// request() or envelope() is used, since both put it into what they build.
class LifecycleE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/scrivlane-lifecycle-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = std::filesystem::canonical(tmpl).string();
    path_ = dir_ + "/Book.md";
    std::ofstream(path_) << "# Book <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0A -->\nIntro.\n"
                            "## One <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0B -->\nFirst body.\n";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  json request(uint64_t sequence, json expected, json target) const {
    return transition_request(run_, sequence, std::move(expected), std::move(target));
  }
  json envelope(json payload) const { return {{"envelope", {{"caller", app_caller(run_)}, {"payload", payload}}}}; }
  // Checks only that the call was answered with ok. An aborted transition also passes, as its
  // outcome is in the value's tag.
  json value_of(App& app, int id) {
    json r = app.response(id);
    EXPECT_EQ(r["ok"], true) << r.dump();
    return r["value"];
  }

  std::string dir_;
  std::string path_;
  std::string run_;
};

TEST_F(LifecycleE2e, OpenReplayStatusAckCloseAndARefusedOpen) {
  App app({"XDG_DATA_HOME=" + dir_ + "/data"});
  run_ = app.connect();
  const json opened = app.open(path_);
  // Rebuilds the open already made through app.open, with sequence 1 and no expected session, so
  // that sending it again counts as a replay and not as a new operation.
  const json open = request(1, nullptr, {{"kind", "open"}, {"path", path_}});
  app.send(invoke(3, "v2_lifecycle_get_authoritative_state", envelope(json::object())));
  const json state = value_of(app, 3);
  ASSERT_EQ(state["tag"], "snapshot");
  // The session is taken from the state query and not from the open's reply, so the comparison
  // below checks two separate answers against each other.
  const uint64_t session = state["snapshot"]["epoch"].get<uint64_t>();
  EXPECT_EQ(opened, (json{{"tag", "committed"},
                          {"action", "open"},
                          {"current", session},
                          {"disposition", {{"kind", "no-outgoing"}}},
                          {"warnings", json::array()}}));

  // The same request is answered from the journal; another request under its id is refused.
  app.send(invoke(4, "v2_lifecycle_transition", envelope({{"request", open}})));
  EXPECT_EQ(value_of(app, 4), opened);
  // Run and sequence stay the same and only the path changes. Other.md is never created, yet the
  // answer is the conflict and not an invalid target, so the id is compared before the path
  // matters.
  json other = open;
  other["target"]["path"] = dir_ + "/Other.md";
  app.send(invoke(5, "v2_lifecycle_transition", envelope({{"request", other}})));
  EXPECT_EQ(app.response(5)["error"],
            (json{{"code", "operation-id-conflict"},
                  {"detail", "operation id was reused with a different request fingerprint"}}));

  const json op1 = {{"clientRun", run_}, {"sequence", 1}};
  app.send(invoke(6, "v2_lifecycle_transition_status", envelope({{"clientRun", run_}, {"operation", op1}})));
  const json status = value_of(app, 6);
  EXPECT_EQ(status["tag"], "committed-complete");
  EXPECT_EQ(status["outcome"], opened);
  app.send(invoke(7, "v2_lifecycle_transition_ack", envelope({{"clientRun", run_}, {"operation", op1}})));
  EXPECT_EQ(value_of(app, 7), nullptr);
  // A second acknowledgement gets the same null answer, so the page can repeat one without getting
  // an error.
  app.send(invoke(8, "v2_lifecycle_transition_ack", envelope({{"clientRun", run_}, {"operation", op1}})));
  EXPECT_EQ(value_of(app, 8), nullptr);
  app.send(invoke(9, "v2_lifecycle_transition_status", envelope({{"clientRun", run_}, {"operation", op1}})));
  // The acknowledgement discards the stored outcome: the operation that was committed-complete in
  // request 6 is now unknown.
  EXPECT_EQ(value_of(app, 9), (json{{"tag", "unknown"}}));

  // Closing the clean document preserves it in its source file.
  app.send(invoke(10, "v2_lifecycle_transition", envelope({{"request", request(2, session, {{"kind", "close"}})}})));
  const json closed = value_of(app, 10);
  // The hash is computed from the file on disk by an outside tool, so it checks the receipt
  // independently of the app. With nothing unsaved, the sink is the source itself and no recovery
  // bundle is made.
  EXPECT_EQ(closed, (json{{"tag", "committed"},
                          {"action", "close"},
                          {"current", nullptr},
                          {"disposition",
                           {{"kind", "preserved"},
                            {"receipt",
                             {{"document",
                               {{"session", session},
                                {"modelRevision", 1},
                                {"contentHash", sha256_of_file(path_)},
                                {"sink", "source"}}},
                              {"materials", json::array()},
                              {"recoveryBundle", nullptr}}}}},
                          {"warnings", json::array()}}));

  // A missing file aborts before anything is installed.
  app.send(invoke(11, "v2_lifecycle_transition",
                  envelope({{"request", request(3, nullptr, {{"kind", "open"}, {"path", dir_ + "/Missing.md"}})}})));
  // The close left no document open, so this request expects null and has no outgoing part. The
  // abort arrives as a successful answer, unlike the conflict in request 5, which is an error.
  const json missing = value_of(app, 11);
  EXPECT_EQ(missing["tag"], "aborted");
  EXPECT_EQ(missing["stage"], "prepare-incoming");
  EXPECT_EQ(missing["outgoing"], nullptr);
  EXPECT_EQ(missing["error"]["code"], "invalid-target");
}

// If the command cannot be started or prints nothing, the result is empty and the hash comparison
// in the test fails.
std::string sha256_of_file(const std::string& path) {
  std::string out;
  FILE* p = popen(("sha256sum '" + path + "'").c_str(), "r");
  char buf[128] = {};
  // sha256sum prints the 64 hex digits before the file name, so a long path cut off by the buffer
  // does not affect them.
  if (p != nullptr && fgets(buf, sizeof buf, p) != nullptr) out = "sha256:" + std::string(buf, 64);
  if (p != nullptr) pclose(p);
  return out;
}

}  // namespace
}  // namespace scrivlane::e2e
