// The emergency exit and the clipboard read through the binary, as the page calls them.
#include "e2e_app.h"

namespace scrivlane::e2e {
namespace {

class EmergencyE2e : public ::testing::Test {
 protected:
  // A page loaded and its client claimed by a hello; no document open.
  void start(App& app) { run_ = app.connect(); }
  json envelope(json payload) const { return {{"envelope", {{"caller", app_caller(run_)}, {"payload", payload}}}}; }

  std::string run_;
};

TEST_F(EmergencyE2e, AnEmergencyExitWithoutADocumentLeavesOnlyThePageStepsUnfinished) {
  App app;
  start(app);
  app.send(invoke(2, "v2_lifecycle_emergency_exit",
                  envelope({{"policy", {{"kind", "forced-exit"}, {"deadlineMs", 1500}}}, {"heldRecovery", nullptr}})));
  const json answer = app.response(2);
  EXPECT_EQ(answer["ok"], true) << answer.dump();
  EXPECT_EQ(
      answer["value"],
      (json{{"tag", "forced-risk"}, {"attempted", json::array()}, {"unfinished", {"flush-body", "deadline-exit"}}}));
  // The command leaves the quit state alone: the process keeps serving.
  app.send({{"type", "clipboard"}, {"text", "Aus dem Zwischenspeicher"}});
  app.send(invoke(3, "v2_platform_read_clipboard", envelope(json::object())));
  EXPECT_EQ(app.response(3)["value"], "Aus dem Zwischenspeicher");
  app.send({{"type", "clipboard"}, {"text", nullptr}});
  app.send(invoke(4, "v2_platform_read_clipboard", envelope(json::array())));
  EXPECT_EQ(app.response(4)["value"], "");
}

}  // namespace
}  // namespace scrivlane::e2e
