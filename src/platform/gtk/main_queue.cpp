/*
 * Carries tasks from posting threads to the main loop in batches: post queues a task and schedules
 * an idle source if none is pending, and drain swaps the whole deque out and runs it without
 * holding the mutex. A task may therefore call post itself.
 */
#include "platform/gtk/main_queue.h"

#include <cstdio>
#include <exception>

namespace scrivlane::platform::gtk {

MainQueue::~MainQueue() {
  std::lock_guard lock(mu_);
  // The source holds a raw `this`, so it must go before the object does.
  if (source_ != 0) g_source_remove(source_);
  source_ = 0;
  closed_ = true;
}

bool MainQueue::post(Task task) {
  std::lock_guard lock(mu_);
  if (closed_) return false;
  tasks_.push_back(std::move(task));
  if (source_ == 0) source_ = g_idle_add_full(G_PRIORITY_DEFAULT, drain_source, this, nullptr);
  return true;
}

void MainQueue::close() {
  // Declared before the lock and so destroyed after it is released: destructors of dropped tasks
  // run outside the mutex and may use the queue.
  std::deque<Task> dropped;
  std::lock_guard lock(mu_);
  closed_ = true;
  dropped.swap(tasks_);
}

gboolean MainQueue::drain_source(gpointer self) {
  static_cast<MainQueue*>(self)->drain();
  return G_SOURCE_REMOVE;
}

void MainQueue::drain() {
  std::deque<Task> batch;
  {
    std::lock_guard lock(mu_);
    // Reset under the same lock as the swap, so a post made while the batch runs schedules a new
    // source.
    source_ = 0;
    batch.swap(tasks_);
  }
  for (auto& task : batch) {
    // An exception must not unwind through GLib's C frames, and the tasks behind a failed one
    // still run.
    try {
      task();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "main-thread task failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "main-thread task failed\n");
    }
  }
}

}  // namespace scrivlane::platform::gtk
