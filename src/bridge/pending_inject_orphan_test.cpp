#include "bridge/pending_inject_orphan.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "bridge/process_run_id.h"

namespace scrivlane::bridge {
namespace {

constexpr uint64_t kNow = 10'000'000;

// Answers the probe from a fixed table: pid 4242 exists, 4343 belongs to another user, every
// other pid is gone.
class ProbeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = set_process_probe_for_testing([this](pid_t pid) {
      probed_.push_back(pid);
      if (pid == 4242) return 0;
      if (pid == 4343) return EPERM;
      return ESRCH;
    });
  }
  void TearDown() override { set_process_probe_for_testing(std::move(previous_)); }

  std::vector<pid_t> probed_;
  ProcessProbe previous_;
};

nlohmann::json line(std::string run, nlohmann::json ts) {
  nlohmann::json l = {{"run", std::move(run)}, {"ticket", "t"}};
  if (!ts.is_null()) l["ts"] = std::move(ts);
  return l;
}

TEST_F(ProbeFixture, OrphanRule) {
  const std::string own = process_run_id();
  struct Case {
    nlohmann::json line;
    bool orphan;
  };
  const std::vector<Case> cases = {
      // This run: strictly older than 60,000 ms.
      {line(own, kNow - 30'000), false},
      {line(own, kNow - 60'000), false},
      {line(own, kNow - 60'001), true},
      {line(own, kNow + 5'000), false},  // from the future: age 0
      {line(own, nullptr), true},        // no "ts": as old as the epoch
      {line(own, -1), true},
      {line(own, 9'990'000.5), true},
      {line(own, "9990000"), true},
      // A live process of another run: strictly older than 600,000 ms; EPERM counts as live.
      {line("4242-1", kNow - 600'000), false},
      {line("4242-1", kNow - 600'001), true},
      {line("4343-1", kNow - 1), false},
      {line("4343-1", kNow - 600'001), true},
      {line("+4242-1", kNow - 1), false},
      {line("0004242-1", kNow - 1), false},
      {line("4242", kNow - 1), false},  // no "-": all of it is the process id
      // A process that is gone, or no readable process id: at once.
      {line("4444-1", kNow), true},
      {line("", kNow), true},
      {line("-1", kNow), true},
      {line("+-1", kNow), true},
      {line("++4242-1", kNow), true},
      {line("0-1", kNow), true},
      {line("2147483648-1", kNow), true},
      {line("99999999999999999999999-1", kNow), true},
      {line("42a2-1", kNow), true},
      {line(" 4242-1", kNow), true},
      {nlohmann::json{{"run", 4242}, {"ts", kNow}}, true},
      {nlohmann::json::array({1, 2}), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pending_inject_is_orphan(c.line, kNow), c.orphan) << c.line.dump();
  }
}

TEST_F(ProbeFixture, OnlyAWellFormedProcessIdIsProbed) {
  EXPECT_TRUE(pending_inject_is_orphan(line("2147483647-9", kNow), kNow));
  EXPECT_TRUE(pending_inject_is_orphan(line("2147483648-9", kNow), kNow));
  EXPECT_TRUE(pending_inject_is_orphan(line(process_run_id(), 0), kNow));
  EXPECT_EQ(probed_, std::vector<pid_t>{2147483647});
}

TEST(ProcessRunId, IsThisProcessAndStaysTheSame) {
  const std::string& id = process_run_id();
  EXPECT_TRUE(id.starts_with(std::to_string(::getpid()) + "-")) << id;
  EXPECT_GT(id.size(), std::to_string(::getpid()).size() + 10);
  EXPECT_EQ(&id, &process_run_id());
}

TEST(PendingInjectOrphan, TheRealProbeSeesThisProcessAliveAndAnEndedChildGone) {
  const std::string live = std::to_string(::getpid()) + "-1";
  EXPECT_FALSE(pending_inject_is_orphan(line(live, kNow - 10), kNow));
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(pending_inject_is_orphan(line(std::to_string(child) + "-1", kNow - 10), kNow));
}

}  // namespace
}  // namespace scrivlane::bridge
