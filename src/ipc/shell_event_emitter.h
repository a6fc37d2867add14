// The one event emitter over the application shell: every event goes to every web view.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "ipc/event_emitter.h"
#include "platform/shell/shell.h"

namespace scrivlane::ipc {

// Keeps the shell alive for as long as the emitter exists (when the shell is shared, as the
// start-up makes it), so a background thread may hold one.
class ShellEventEmitter final : public EventEmitter {
 public:
  explicit ShellEventEmitter(platform::Shell& app) : app_(app), keep_(app.weak_from_this().lock()) {}
  base::Result<void> emit(std::string_view name, std::string payload) override {
    return app_.emit(name, std::move(payload));
  }

 private:
  platform::Shell& app_;
  std::shared_ptr<platform::Shell> keep_;
};

}  // namespace scrivlane::ipc
