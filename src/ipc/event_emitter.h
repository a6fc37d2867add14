// Where the core's events go: the page's web views and the application's own listeners.
//
// ShellEventEmitter (shell_event_emitter.h) sends them through the application shell; tests record
// what is emitted (testing/recording_emitter.h). Emitting never waits for
// another thread (the shell queues the event), so it may be called while holding the event
// sequence lock.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace scrivlane::ipc {

class EventEmitter {
 public:
  virtual ~EventEmitter() = default;
  // Sends the event `name` with the compact JSON text `payload` to every web view and to the
  // application's listeners. A failure is reported, never thrown.
  virtual base::Result<void> emit(std::string_view name, std::string payload) = 0;
};

}  // namespace scrivlane::ipc
