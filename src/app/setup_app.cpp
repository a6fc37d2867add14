#include "app/setup_app.h"

#include <fmt/format.h>

#include "client/published_context.h"
#include "ipc/shell_event_emitter.h"
#include "lifecycle/transition_backend.h"
#include "platform/shell_command_support.h"
#include "store/doc_state.h"
#include "store/snapshot_delivery.h"

namespace scrivlane::app {

platform::MessageDialog bridge_failure_dialog(platform::Shell& app, std::string_view failure,
                                              platform::UiLanguage language) {
  platform::MessageDialog d;
  if (language == platform::UiLanguage::Chinese) {
    d.title = "听写接口没有启动";
    d.message =
        fmt::format("varek 暂时无法把听写的文字送进墨岚：{}\n\n写作不受影响。重新打开墨岚会再试一次。", failure);
  } else {
    d.title = "Dictation bridge did not start";
    d.message = fmt::format(
        "varek cannot send dictated text into Scrivlane right now: {}\n\nWriting is unaffected. Reopening "
        "Scrivlane tries again.",
        failure);
  }
  d.level = platform::DialogLevel::Warning;
  if (app.has_window("main")) d.parent_window = "main";
  return d;
}

void report_bridge_failure(platform::Shell& app, std::string_view failure) {
  app.show_message_dialog(bridge_failure_dialog(app, failure, platform::ui_language()));
}

base::Result<void> setup_app(platform::Shell& app) {
  // The lifecycle coordinator: the transition backend and the post-commit effects.
  if (app.states().has<lifecycle::LifecycleCoordinator>())
    return base::fail("lifecycle coordinator was already managed");
  app.states().manage(std::make_shared<lifecycle::LifecycleCoordinator>());
  // The snapshot delivery thread, at most once per process (the state remembers it was started).
  auto delivery = platform::require_state<store::DocumentSnapshotDeliveryState>(app);
  if (!delivery) return std::unexpected(std::move(delivery.error()));
  auto doc_state = platform::require_state<store::DocState>(app);
  if (!doc_state) return std::unexpected(std::move(doc_state.error()));
  auto emitter = std::make_shared<ipc::ShellEventEmitter>(app);
  if (auto started = store::start_snapshot_delivery(*delivery, *doc_state, std::move(emitter)); !started) {
    return base::fail(fmt::format("cannot start the snapshot delivery thread: {}", started.error().text()));
  }
  // The published writing context is the dictation bridge's state; the bridge start registers it
  // before anything else of the bridge, and leaves one registered already in place.
  if (!app.states().has<client::PublishedContext>()) {
    app.states().manage(std::make_shared<client::PublishedContext>());
  }
  return {};
}

}  // namespace scrivlane::app
