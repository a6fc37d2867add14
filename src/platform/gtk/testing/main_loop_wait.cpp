/*
 * Lets the default main context run while a test waits: pump_until turns it in place, answer_when
 * polls from a timeout source and on_idle queues a single task. The last two return before their
 * work is done, so each moves its callable to the heap and the source frees it.
 */
#include "platform/gtk/testing/main_loop_wait.h"

#include <utility>

namespace scrivlane::platform::gtk::testing {

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    // FALSE keeps a quiet loop from blocking, so the deadline is still looked at.
    g_main_context_iteration(nullptr, FALSE);
  }
  return true;
}

void answer_when(std::function<bool()> reached, Responder answer, std::chrono::milliseconds limit) {
  struct Wait {
    std::function<bool()> reached;
    Responder answer;
    gint64 deadline;
  };
  const gint64 limit_us = std::chrono::duration_cast<std::chrono::microseconds>(limit).count();
  auto* wait = new Wait{std::move(reached), std::move(answer), g_get_monotonic_time() + limit_us};
  g_timeout_add(
      10,
      +[](gpointer data) -> gboolean {
        auto* w = static_cast<Wait*>(data);
        // The condition is read before the clock, so one that holds at a late last poll still
        // answers true.
        const bool done = w->reached();
        if (!done && g_get_monotonic_time() < w->deadline) return G_SOURCE_CONTINUE;
        w->answer.resolve(done);
        delete w;
        return G_SOURCE_REMOVE;
      },
      wait);
}

void on_idle(std::function<void()> task, int priority) {
  g_idle_add_full(
      priority,
      +[](gpointer data) {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(task)),
      +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace scrivlane::platform::gtk::testing
