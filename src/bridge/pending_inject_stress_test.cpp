// Claims, completions, withdrawals, sweeps and bridge captures on one ledger and one open
// document at once, with the sweeper's clock running fast so that this run's lines become orphans
// while claims go on. Run for 2 s, or 10 s with SCRIVLANE_SLOW_TESTS set (the "slow" run).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "bridge/inbox_inject.h"
#include "bridge/pending_inject_orphan.h"
#include "bridge/pending_inject_sweeper.h"
#include "bridge/pending_ledger.h"
#include "bridge/pending_removal.h"
#include "bridge/process_run_id.h"
#include "platform/app_folder.h"
#include "platform/shell/testing/fake_shell.h"
#include "store/doc_state.h"
#include "store/snapshot_delivery.h"
#include "store/testing/store_fixture.h"

namespace scrivlane::bridge {
namespace {

using platform::testing::read_text;

// Wall-clock time that runs 100 times faster than the monotonic clock: a line of this run is an
// orphan 0.6 s after it was written.
class FastClock final : public base::Clock {
 public:
  // Real time is cut to whole milliseconds before it is multiplied, so this clock moves in steps
  // of 100 ms: 5 ms of run time add 500, and 600 ms add the 60,000 that make a line old enough.
  int64_t now_unix_ms() const override {
    const auto elapsed = std::chrono::steady_clock::now() - start_;
    return 1'800'000'000'000 + std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() * 100;
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// The search resumes one character after each hit, so overlapping matches count too.
size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(PendingInjectStressTest, SlowClaimsCompletionsSweepsAndCapturesTogether) {
  const auto duration = std::chrono::seconds(std::getenv("SCRIVLANE_SLOW_TESTS") != nullptr ? 10 : 2);
  platform::testing::TempDir dir;
  platform::testing::FakeShell shell;
  auto doc_state = std::make_shared<store::DocState>();
  shell.states().manage(doc_state);
  shell.states().manage(std::make_shared<store::DocumentSnapshotDeliveryState>());
  std::filesystem::create_directories(dir / "app");
  // The sweeper resolves the ledger path itself on each cycle, so this resolver is what makes it
  // and the claimers work on the same file. It must be in place before the path is taken and
  // before the sweeper starts.
  auto previous_folder = platform::set_app_folder_resolver_for_testing(
      [folder = dir / "app"]() -> base::Result<std::string> { return folder; });
  const std::string document = std::filesystem::canonical(dir.path()).string() + "/Book.md";
  doc_state->lock()->set_open(
      store::testing::open_on_disk(document, "# Book <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0A -->\nIntro.\n"));
  const std::string ledger = *pending_inject_ledger_path();
  FastClock clock;

  // A deadlock fails the run instead of hanging it.
  std::mutex watch_mu;
  std::condition_variable watch_cv;
  bool finished = false;
  std::thread watchdog([&] {
    std::unique_lock lock(watch_mu);
    // The wait gives false only when the time runs out with `finished` still false: after 122 s in
    // the short run, 130 s in the slow one. A thread stuck on a mutex cannot be joined, so the
    // process is aborted.
    if (!watch_cv.wait_for(lock, duration + std::chrono::seconds(120), [&] { return finished; })) {
      std::fprintf(stderr, "pending-inject stress: no progress, a deadlock\n");
      std::abort();
    }
  });

  std::stop_source stop_sweeper;
  std::thread sweeper([&] {
    PendingInjectSweeperOptions options;
    // With no pause the cycles run back to back, which gives the most overlap with claims and
    // captures.
    options.period = std::chrono::milliseconds(0);
    options.wall_clock = &clock;
    options.stop = stop_sweeper.get_token();
    run_pending_inject_sweeper(shell, std::move(options));
  });

  const auto end = std::chrono::steady_clock::now() + duration;
  std::mutex results_mu;
  // Holds only tickets whose append succeeded. The claimers share it under `results_mu`; after the
  // joins it is read without the lock.
  std::map<std::string, bool> claimed;  // ticket -> completed or withdrawn
  std::atomic<int> failures{0};
  std::vector<std::thread> claimers;
  for (int t = 0; t < 3; ++t) {
    claimers.emplace_back([&, t] {
      for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
        // The thread number keeps tickets unique, and the angle brackets in the text keep counts
        // exact: "<c0-1>" is not found inside "<c0-17>".
        const std::string ticket = "c" + std::to_string(t) + "-" + std::to_string(i);
        PendingInjectRecord record{"idea",       process_run_id(),
                                   std::nullopt, "note <" + ticket + ">",
                                   ticket,       static_cast<uint64_t>(clock.now_unix_ms())};
        // The append takes the ledger mutex and the file lock itself, so the claimer must hold
        // neither here.
        if (!append_pending_inject_record(ledger, record)) {
          failures.fetch_add(1);
          continue;
        }
        bool done = false;
        // Of three claims one is completed, one withdrawn and one left for the sweeper: i = 3
        // completes, 4 withdraws, 5 stays.
        if (i % 3 == 0) {
          // Completion: this run's line for the ticket goes, under both locks.
          std::lock_guard in_process(pending_ledger_mutex());
          auto lock = lock_pending_ledger(ledger);
          // Only an error counts as a failure. A value of false means that the line was already
          // gone, which happens when the sweeper got to it first.
          if (!lock || !remove_pending_ledger_entries_locked(ledger, {{process_run_id(), ticket}}))
            failures.fetch_add(1);
          done = true;
        } else if (i % 3 == 1) {
          forget_pending_inject(ledger, ticket);  // a claim that did not stand
          done = true;
        }
        std::lock_guard lock(results_mu);
        claimed[ticket] = done;
      }
    });
  }
  std::vector<std::string> bridge_notes;
  std::thread bridge([&] {
    for (int k = 0; std::chrono::steady_clock::now() < end; ++k) {
      const std::string text = "bridge <" + std::to_string(k) + ">";
      // These notes bypass the ledger and compete with the sweeper's captures for the same
      // document.
      if (capture_inject_into_inbox(shell, text, "idea", std::nullopt)) {
        bridge_notes.push_back(text);
      } else {
        failures.fetch_add(1);
      }
    }
  });
  for (auto& c : claimers) c.join();
  bridge.join();
  // The sweeper looks at the stop request only between cycles, so a cycle under way still removes
  // the lines it has captured.
  stop_sweeper.request_stop();
  sweeper.join();
  {
    // Set under the mutex, so that the change cannot fall between the watchdog's check and its
    // wait and be missed.
    std::lock_guard lock(watch_mu);
    finished = true;
  }
  watch_cv.notify_all();
  watchdog.join();

  EXPECT_EQ(failures.load(), 0);
  std::set<std::string> in_ledger;
  {
    std::lock_guard in_process(pending_ledger_mutex());
    auto lock = lock_pending_ledger(ledger);
    auto lines = read_pending_ledger(ledger);
    ASSERT_TRUE(lines.has_value());
    for (const auto& line : *lines) in_ledger.insert(pending_entry_key(line).ticket);
  }
  const std::string text = read_text(document);
  size_t captured_orphans = 0;
  for (const auto& [ticket, done] : claimed) {
    const size_t notes = count_of(text, "<" + ticket + ">");
    captured_orphans += notes;
    EXPECT_LE(notes, 1u) << ticket;
    if (done) {
      // A note may exist all the same, because the sweeper can capture a line before its claimer
      // finishes it.
      EXPECT_FALSE(in_ledger.contains(ticket)) << ticket;
    } else {
      // A claim left alone is in exactly one place: a sum of 0 would be a lost note, 2 a captured
      // line that was never removed.
      EXPECT_EQ(notes + in_ledger.count(ticket), 1u) << ticket;
    }
  }
  for (const auto& note : bridge_notes) EXPECT_EQ(count_of(text, note), 1u) << note;
  EXPECT_GT(captured_orphans, 0u);  // the sweeper took part
  EXPECT_FALSE(bridge_notes.empty());
  // No removal is left waiting for a retry.
  EXPECT_EQ(pending_removal_set(*PendingRemovalRegistry::global().lock(), ledger), nullptr);
  platform::set_app_folder_resolver_for_testing(std::move(previous_folder));
}

}  // namespace
}  // namespace scrivlane::bridge
