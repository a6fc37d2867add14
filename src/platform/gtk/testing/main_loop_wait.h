// Waiting on the GTK main loop in tests, each wait bounded by a deadline that only a fault
// reaches: the loop keeps running while the test waits, so that the toolkit, the bus and the
// shell's own queue are served.
#pragma once

#include <glib.h>

#include <chrono>
#include <functional>

#include "platform/shell/shell.h"

namespace scrivlane::platform::gtk::testing {

// Runs the default main context without blocking until `done` holds. True once it holds, false
// when `limit` passes first. On the main thread only.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20));

// Answers `answer` with true once `reached` holds, polled every 10 ms on the main loop, or with
// false once `limit` has passed first. Returns at once; `reached` runs on the main loop only.
void answer_when(std::function<bool()> reached, Responder answer,
                 std::chrono::milliseconds limit = std::chrono::seconds(20));

// Runs `task` once on the main loop when nothing of a higher priority than `priority` is pending
// (by default G_PRIORITY_LOW: after the toolkit has drawn again).
void on_idle(std::function<void()> task, int priority = G_PRIORITY_LOW);

}  // namespace scrivlane::platform::gtk::testing
