/*
 * Runs the sweeper's real loop one cycle at a time over a ledger in a temporary folder and checks
 * which lines become notes, which stay and which disappear. The fixture replaces the process-wide
 * folder resolver and process probe and puts them back at the end. Its capture logs each call and
 * then passes it to the real one, so a test can compare what was tried with what reached the
 * document on disk. The start flag is tested without the fixture, with a counting body and forced
 * thread failures.
 */
#include "bridge/pending_inject_sweeper.h"

#include <cerrno>
#include <filesystem>
#include <future>
#include <memory>

#include <gtest/gtest.h>

#include "base/named_thread.h"
#include "bridge/inbox_inject.h"
#include "bridge/pending_inject_orphan.h"
#include "bridge/pending_removal.h"
#include "bridge/process_run_id.h"
#include "platform/app_folder.h"
#include "platform/fault_plan.h"
#include "platform/shell/testing/fake_shell.h"
#include "store/doc_state.h"
#include "store/snapshot_delivery.h"
#include "store/testing/store_fixture.h"

namespace scrivlane::bridge {
namespace {

using platform::testing::read_text;

// Lines get their age from an offset to this time: a `ts` of kNow - 61'000 is 61 s old.
constexpr int64_t kNow = 1'800'000'000'000;
constexpr std::string_view kDocument =
    "# Book <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0A -->\n"
    "Intro.\n";

// Members in `extra` replace those of the same name set here.
nlohmann::json line(std::string run, std::string ticket, int64_t ts, nlohmann::json extra = nlohmann::json::object()) {
  nlohmann::json l = {{"run", std::move(run)}, {"ticket", std::move(ticket)}, {"ts", ts}};
  l.update(extra);
  return l;
}

struct Captured {
  std::string text;
  std::string kind;
  std::optional<std::string> source;
  friend bool operator==(const Captured&, const Captured&) = default;
};

// A shell with DocState and the snapshot delivery state, a document open on disk, and the
// application folder inside a temporary folder; every process that a line names has ended.
class SweeperTest : public ::testing::Test {
 protected:
  SweeperTest() {
    shell_.states().manage(doc_state_);
    shell_.states().manage(delivery_);
    std::filesystem::create_directories(dir_ / "app");
    previous_folder_ = platform::set_app_folder_resolver_for_testing(
        [folder = dir_ / "app"]() -> base::Result<std::string> { return folder; });
    // ESRCH is the system's answer for a process that does not exist, so lines of another run such
    // as "4321-1" are orphans whatever their age.
    previous_probe_ = set_process_probe_for_testing([](pid_t) { return ESRCH; });
    open_document();
  }
  ~SweeperTest() override {
    // The registry outlives the fixture, so keys left by a removal that failed would otherwise
    // stay in it after the test.
    take_pending_removal(*PendingRemovalRegistry::global().lock(), ledger());
    set_process_probe_for_testing(std::move(previous_probe_));
    platform::set_app_folder_resolver_for_testing(std::move(previous_folder_));
  }

  // This has to be the path the sweeper resolves through the application folder, since recorded
  // removals are looked up by it.
  std::string ledger() const { return dir_ / "app/pending-injects.jsonl"; }
  std::string document() const { return std::filesystem::canonical(dir_.path()).string() + "/Book.md"; }
  void open_document() { doc_state_->lock()->set_open(store::testing::open_on_disk(document(), kDocument)); }
  // Each line as its JSON text and LF; a string is written as raw bytes.
  void write_ledger(const std::vector<nlohmann::json>& lines) const {
    std::string text;
    // Raw strings are needed for torn lines, because dump() throws on text that is not valid
    // UTF-8.
    for (const auto& l : lines) text += l.is_string() ? l.get<std::string>() : l.dump() + "\n";
    dir_.write("app/pending-injects.jsonl", text);
  }
  // The placeholder tells a deleted ledger from an empty one; removing the last line deletes the
  // file.
  std::string ledger_text() const { return std::filesystem::exists(ledger()) ? read_text(ledger()) : "(none)"; }
  size_t snapshot_events() const {
    size_t n = 0;
    for (const auto& e : shell_.emitted()) n += e.name == store::kSnapshotChangedEvent;
    return n;
  }

  // One cycle of the sweeper loop, with its sleep, clock and capture injected.
  void cycle() {
    std::stop_source stop;
    int sleeps = 0;
    PendingInjectSweeperOptions options;
    options.period = std::chrono::milliseconds(7);
    // The loop sleeps before it sweeps. The first sleep leads to one sweep, the second requests
    // the stop, and the check right after it ends the loop before another sweep.
    options.sleep = [&](std::chrono::milliseconds period) {
      EXPECT_EQ(period.count(), 7);
      if (++sleeps == 2) stop.request_stop();
    };
    options.wall_clock = &clock_;
    options.capture = [this](platform::Shell& app, std::string_view text, std::string_view kind,
                             std::optional<std::string_view> source) {
      // Logged before the real capture answers, so refused attempts count as well. The views are
      // copied because they point to texts that live only for the call.
      captured_.push_back(
          {std::string(text), std::string(kind), source ? std::optional<std::string>(*source) : std::nullopt});
      return capture_inject_into_inbox(app, text, kind, source);
    };
    options.stop = stop.get_token();
    run_pending_inject_sweeper(shell_, std::move(options));
    EXPECT_EQ(sleeps, 2);
  }

  platform::testing::TempDir dir_;
  platform::testing::FakeShell shell_;
  std::shared_ptr<store::DocState> doc_state_ = std::make_shared<store::DocState>();
  std::shared_ptr<store::DocumentSnapshotDeliveryState> delivery_ =
      std::make_shared<store::DocumentSnapshotDeliveryState>();
  base::ManualClock clock_{kNow};
  std::vector<Captured> captured_;

 private:
  std::function<base::Result<std::string>()> previous_folder_;
  ProcessProbe previous_probe_;
};

TEST_F(SweeperTest, CapturesOrphansInFileOrderAndRemovesEmptyOnesWithoutACapture) {
  // At 30 s this run's own line is still too young to be an orphan.
  const nlohmann::json young = line(process_run_id(), "young", kNow - 30'000, {{"text", "still placing"}});
  // A line cut inside a character (an append killed half-way) hides nothing else, and the
  // cycle's rewrite drops it.
  const std::string torn = "{\"run\":\"4321-1\",\"ticket\":\"torn\",\"text\":\"\xe4\xb8\xad\xe6\x96\n";
  // "old" is of this run but past 60 s, and the 4321-1 lines are of an ended run, so all of these
  // are orphans. Three have a text and give a note; "empty" has none and is only removed.
  write_ledger({
      line("4321-1", "ended", kNow, {{"text", "first note"}}),
      torn,
      young,
      line(process_run_id(), "old", kNow - 61'000,
           {{"text", "Why now\nbecause"}, {"kind", "question"}, {"source", "dictated-self"}}),
      line("4321-1", "empty", kNow),
      line("4321-1", "blank kind", kNow, {{"text", "third"}, {"kind", ""}, {"source", 5}}),
  });
  cycle();
  // A missing kind becomes "idea" while a blank one stays blank, and a source that is not a text
  // counts as none.
  EXPECT_EQ(captured_, (std::vector<Captured>{{"first note", "idea", std::nullopt},
                                              {"Why now\nbecause", "question", "dictated-self"},
                                              {"third", "", std::nullopt}}));
  const std::string text = read_text(document());
  const size_t first = text.find("first note");
  const size_t second = text.find("\xEF\xBC\x9FWhy now");
  ASSERT_NE(first, std::string::npos) << text;
  ASSERT_NE(second, std::string::npos) << text;
  EXPECT_LT(first, second);
  EXPECT_EQ(snapshot_events(), 3u);
  // The ledger was rewritten from the parsed lines, so this also checks that a kept line comes out
  // with the same bytes.
  EXPECT_EQ(ledger_text(), young.dump() + "\n");
  EXPECT_EQ(pending_removal_set(*PendingRemovalRegistry::global().lock(), ledger()), nullptr);
}

TEST_F(SweeperTest, LinesWaitWhileNoDocumentIsOpen) {
  const std::string content = line("4321-1", "a", kNow, {{"text", "waiting"}}).dump() + "\n";
  dir_.write("app/pending-injects.jsonl", content);
  // Without a document the capture is refused, so the key is not recorded and the line stays.
  doc_state_->lock()->set_empty();
  cycle();
  cycle();
  EXPECT_EQ(ledger_text(), content);
  EXPECT_EQ(captured_.size(), 2u);  // tried on every cycle
  EXPECT_EQ(snapshot_events(), 0u);

  open_document();
  cycle();
  EXPECT_NE(read_text(document()).find("waiting"), std::string::npos);
  EXPECT_EQ(ledger_text(), "(none)");
}

TEST_F(SweeperTest, ThisRunsLinesBecomeOrphansAfterSixtySecondsAndEndedRunsAtOnce) {
  // An age of exactly 60,000 ms is not enough yet; the limit has to be passed.
  const nlohmann::json edge = line(process_run_id(), "edge", kNow - 60'000, {{"text", "sixty seconds"}});
  write_ledger({edge, line("4321-1", "ended", kNow, {{"text", "ended run"}})});
  cycle();
  EXPECT_EQ(captured_, (std::vector<Captured>{{"ended run", "idea", std::nullopt}}));
  EXPECT_EQ(ledger_text(), edge.dump() + "\n");

  // Now the line is 60,001 ms old.
  clock_.advance(1);
  cycle();
  EXPECT_EQ(captured_.size(), 2u);
  EXPECT_EQ(captured_.back().text, "sixty seconds");
  EXPECT_EQ(ledger_text(), "(none)");
}

TEST_F(SweeperTest, ACaptureWhoseRemovalFailedIsNotCapturedAgain) {
  const std::string content = line("4321-1", "a", kNow, {{"text", "only once"}}).dump() + "\n";
  dir_.write("app/pending-injects.jsonl", content);
  {
    platform::ScopedFaultPlan plan;
    // The ledger has a single line, so removing it unlinks the file instead of rewriting it, and
    // the fault has to hit that call. The error must not be ENOENT, which the removal takes as
    // already gone.
    plan.fail(platform::FileOp::Unlink, "pending-injects.jsonl", EIO);
    cycle();
    cycle();
  }
  // The second cycle reads the line again, but finds its key still recorded and skips the capture.
  EXPECT_EQ(captured_.size(), 1u);
  EXPECT_EQ(ledger_text(), content);
  {
    // The block gives the registry's mutex back before the next cycle, which takes it on this same
    // thread.
    auto held = PendingRemovalRegistry::global().lock();
    ASSERT_NE(pending_removal_set(*held, ledger()), nullptr);
    EXPECT_TRUE(inject_key_set_contains(*pending_removal_set(*held, ledger()), {"4321-1", "a"}));
  }

  // Once removal works the next cycle removes the line, still without a second note.
  cycle();
  EXPECT_EQ(captured_.size(), 1u);
  // The flush at the start of that cycle deletes the file, so its read finds no lines.
  EXPECT_EQ(ledger_text(), "(none)");
  EXPECT_EQ(pending_removal_set(*PendingRemovalRegistry::global().lock(), ledger()), nullptr);
  const std::string text = read_text(document());
  // The first and the last match are the same place, so there is no second copy.
  EXPECT_EQ(text.find("only once"), text.rfind("only once"));
}

TEST_F(SweeperTest, TheDefaultCaptureRefusesWithoutADocument) {
  doc_state_->lock()->set_empty();
  EXPECT_FALSE(capture_inject_into_inbox(shell_, "text", "idea", std::nullopt).has_value());
  // This shell has no DocState at all, unlike the fixture's, which has one with nothing open.
  platform::testing::FakeShell bare;
  EXPECT_FALSE(capture_inject_into_inbox(bare, "text", "idea", std::nullopt).has_value());
}

bool started_flag() {
  // The state can be read only by replacing it, so a blank one is installed for a moment and the
  // real one put back.
  PendingInjectSweeperStart state = set_pending_inject_sweeper_for_testing({});
  const bool started = state.started;
  set_pending_inject_sweeper_for_testing(std::move(state));
  return started;
}

// The start flag: one thread per process, and a start the system refused is tried again later.
TEST(PendingInjectSweeperStartTest, StartsOnceAndRetriesAfterARefusedThread) {
  // Shared ownership, because the detached thread may still be inside the body when the test
  // returns.
  auto runs = std::make_shared<std::promise<void>>();
  auto ran = runs->get_future();
  auto count = std::make_shared<std::atomic<int>>(0);
  // Installed with the flag cleared, so that the first start goes ahead even if a sweeper was
  // started earlier in the process.
  PendingInjectSweeperStart previous = set_pending_inject_sweeper_for_testing({false, [runs, count](platform::Shell&) {
                                                                                 // Only the first run sets the promise, since setting
                                                                                 // it twice would throw; a second run shows up in the
                                                                                 // count instead.
                                                                                 if (count->fetch_add(1) == 0)
                                                                                   runs->set_value();
                                                                               }});
  platform::testing::FakeShell shell;

  base::set_thread_start_failure_for_testing(EAGAIN);
  start_pending_inject_sweeper(shell);
  base::set_thread_start_failure_for_testing(0);
  // The refused thread has cleared the flag, which is what lets the next start try again.
  EXPECT_FALSE(started_flag());

  start_pending_inject_sweeper(shell);
  // Returns once the body has run, so the count is at least 1 from here on.
  ran.wait();
  // A second start does not try to start a thread at all (a refusal would clear the flag).
  base::set_thread_start_failure_for_testing(EAGAIN);
  start_pending_inject_sweeper(shell);
  base::set_thread_start_failure_for_testing(0);
  // Had the second start tried, the forced refusal would have cleared the flag.
  EXPECT_TRUE(started_flag());
  set_pending_inject_sweeper_for_testing(std::move(previous));
  EXPECT_EQ(count->load(), 1);
}

}  // namespace
}  // namespace scrivlane::bridge
