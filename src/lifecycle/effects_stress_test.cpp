// Transitions in a loop with their real effects on real threads, while another thread writes the
// document file and a third captures into the inbox and leaves orphans in the pending-inject
// ledger. Passes when everything ends within the watchdog's limit; under ThreadSanitizer also
// without a race report.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "base/time.h"
#include "bridge/pending_ledger.h"
#include "bridge/process_run_id.h"
#include "discussions/pane_registry.h"
#include "engines/discuss_state.h"
#include "lifecycle/effect_adapter_factory.h"
#include "lifecycle/effect_runtime.h"
#include "lifecycle/testing/effect_world.h"
#include "lifecycle/testing/hand_plan.h"
#include "store/inbox_capture.h"

namespace scrivlane::lifecycle {
namespace {

using namespace std::chrono_literals;

// Aborts the test binary when `done` is not called within `limit`: a deadlock fails the run
// instead of hanging it.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit)
      : thread_([this, limit] {
          std::unique_lock lock(mu_);
          if (!cv_.wait_for(lock, limit, [this] { return done_; })) {
            std::fprintf(stderr, "watchdog: the stress run did not end within %llds\n",
                         static_cast<long long>(limit.count()));
            std::abort();
          }
        }) {}
  ~Watchdog() {
    done();
    thread_.join();
  }
  void done() {
    std::lock_guard lock(mu_);
    done_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

TEST(EffectsStress, TransitionsWhileTheFileIsWrittenAndTheInboxCapturedEndWithoutDeadlock) {
  testing::EffectWorld w;
  w.shell.states().manage(std::make_shared<discussions::DiscussionPaneRegistry>());
  w.shell.states().manage(std::make_shared<engines::DiscussState>());
  auto adapter = make_lifecycle_effect_adapter(w.shell, w.events);
  EffectCoordination coordination;
  coordination.runtime = w.runtime;
  auto stop_drain = std::make_shared<std::atomic<bool>>(false);
  std::thread drain([coordination, stop_drain] { lifecycle_effect_drain(coordination, stop_drain); });

  const std::string path = w.current.source_path;
  std::atomic<bool> stop{false};
  Watchdog watchdog(120s);

  std::thread writer([&] {
    for (int i = 0; !stop.load(); ++i) {
      store::testing::write_foreign_by_rename(path, "# Book\nforeign " + std::to_string(i) + "\n");
      std::this_thread::sleep_for(2ms);
    }
  });
  std::thread capturer([&] {
    for (int i = 0; !stop.load(); ++i) {
      {
        auto slot = w.doc_state->lock();
        if (slot->open() != nullptr) (void)store::capture_to_inbox(*slot, "dictated " + std::to_string(i), "idea", {});
      }
      // An orphan of this run, claimed two minutes ago.
      const nlohmann::json line = {{"kind", "idea"},
                                   {"run", bridge::process_run_id()},
                                   {"text", "orphan " + std::to_string(i)},
                                   {"ticket", "t" + std::to_string(i)},
                                   {"ts", base::now_unix_ms() - 120'000}};
      {
        std::lock_guard in_process(bridge::pending_ledger_mutex());
        if (auto lock = bridge::lock_pending_ledger(w.ledger())) {
          std::ofstream(w.ledger(), std::ios::app) << line.dump() << "\n";
        }
      }
      std::this_thread::sleep_for(1ms);
    }
  });

  uint64_t sequence = 0;
  std::optional<EffectDocument> open;
  auto run = [&](EffectPlan plan, const ipc::OperationId& op) {
    auto outcome = run_effect_batch(coordination, op, std::move(plan));
    EXPECT_TRUE(outcome.has_value());
  };
  auto install = [&](JournalPhase phase) {
    const EffectDocument successor = w.open("Book.md");
    if (open) adapter->apply_lifecycle_effect_discussions(*open);
    const ipc::OperationId op{"run-stress", ++sequence};
    run(testing::plan_install(adapter, op, successor, open, phase), op);
    open = successor;
  };
  for (int round = 0; round < 15; ++round) {
    install(JournalPhase::Open);
    install(JournalPhase::Reload);
    w.close();
    adapter->apply_lifecycle_effect_discussions(*open);
    const ipc::OperationId op{"run-stress", ++sequence};
    run(testing::plan_close(adapter, op, *open), op);
    open.reset();
  }
  stop = true;
  writer.join();
  capturer.join();
  // Attempts handed to the background end and are settled by the drain.
  for (int i = 0; i < 400 && w.runtime->state().lock()->overall.records != 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(w.runtime->state().lock()->overall.records, 0u);
  stop_drain->store(true);
  drain.join();
  w.doc_watcher->lock()->reset();
  watchdog.done();
}

}  // namespace
}  // namespace scrivlane::lifecycle
