// The one hand-over from any thread to the GLib main loop of the shell.
//
// Tasks wait in a deque under a std::mutex; the first task of an empty queue wakes the main loop
// through an idle source, which drains the queue on the main thread in order. GLib only wakes the
// loop: every handed-over value passes the mutex, so a thread checker sees each hand-over.
#pragma once

#include <glib.h>

#include <deque>
#include <functional>
#include <mutex>

namespace scrivlane::platform::gtk {

class MainQueue {
 public:
  using Task = std::function<void()>;

  // Tasks run in the default main context.
  MainQueue() = default;
  // Removes the wake-up source; tasks still queued are dropped unrun.
  ~MainQueue();
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;

  // Queues `task`; false (and the task dropped) once the queue is closed.
  bool post(Task task);
  // Drops queued tasks and refuses new ones.
  void close();

 private:
  static gboolean drain_source(gpointer self);
  void drain();

  std::mutex mu_;
  std::deque<Task> tasks_;
  guint source_ = 0;  // the pending wake-up, 0 when none
  bool closed_ = false;
};

}  // namespace scrivlane::platform::gtk
